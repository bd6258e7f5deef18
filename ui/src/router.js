import { createRouter, createWebHashHistory } from 'vue-router';
import Welcome from './pages/Welcome.vue';
import Start from './pages/Start.vue';
import KeyAccount from './pages/KeyAccount.vue';
import YourData from './pages/YourData.vue';
import ProgramsApps from './pages/ProgramsApps.vue';
import OtherStuff from './pages/OtherStuff.vue';
import Settings from './pages/Settings.vue';

// No catch-all on purpose: an unknown path shows the frame with an empty page area.
// `title` names the page in the document title, which screen readers announce.
export const routes = [
  { path: '/', component: Welcome, meta: { bg: 'default', title: 'Welcome' } },
  { path: '/start', component: Start, meta: { bg: 'default', title: 'Start' } },
  { path: '/account', component: KeyAccount, meta: { bg: 'shifted', title: 'Key Account' } },
  { path: '/data', component: YourData, meta: { bg: 'shifted', title: 'Your Data' } },
  { path: '/apps', component: ProgramsApps, meta: { bg: 'shifted', title: 'Programs & Apps' } },
  { path: '/other', component: OtherStuff, meta: { bg: 'shifted', title: 'Other Stuff' } },
  { path: '/settings', component: Settings, meta: { bg: 'default', title: 'Settings' } },
];

export const createAppRouter = (history = createWebHashHistory()) =>
  createRouter({ history, routes });
