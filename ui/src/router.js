import { createRouter, createWebHashHistory } from 'vue-router';
import Welcome from './pages/Welcome.vue';
import Start from './pages/Start.vue';
import IntroPage from './pages/IntroPage.vue';
import ProgramsApps from './pages/ProgramsApps.vue';
import Settings from './pages/Settings.vue';

// No catch-all on purpose: an unknown path shows the frame with an empty page area.
// `title` is the catalogue key of the page's name in the document title, which screen readers
// announce.
export const routes = [
  { path: '/', component: Welcome, meta: { bg: 'default', title: 'nav.welcome.label' } },
  { path: '/start', component: Start, meta: { bg: 'default', title: 'nav.start.label' } },
  { path: '/account', component: IntroPage, props: { section: 'account' }, meta: { bg: 'shifted', title: 'nav.account.label' } },
  { path: '/data', component: IntroPage, props: { section: 'data' }, meta: { bg: 'shifted', title: 'nav.data.label' } },
  { path: '/apps', component: ProgramsApps, meta: { bg: 'shifted', title: 'nav.apps.label' } },
  { path: '/other', component: IntroPage, props: { section: 'other' }, meta: { bg: 'shifted', title: 'nav.other.label' } },
  { path: '/settings', component: Settings, meta: { bg: 'default', title: 'nav.settings.label' } },
];

export const createAppRouter = (history = createWebHashHistory()) =>
  createRouter({ history, routes });
