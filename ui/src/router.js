import { createRouter, createWebHashHistory } from 'vue-router';
import Welcome from './pages/Welcome.vue';
import Start from './pages/Start.vue';
import KeyAccount from './pages/KeyAccount.vue';
import YourData from './pages/YourData.vue';
import ProgramsApps from './pages/ProgramsApps.vue';
import OtherStuff from './pages/OtherStuff.vue';
import Settings from './pages/Settings.vue';

// No catch-all on purpose: an unknown path shows the frame with an empty page area.
export const routes = [
  { path: '/', component: Welcome, meta: { bg: 'default' } },
  { path: '/start', component: Start, meta: { bg: 'default' } },
  { path: '/account', component: KeyAccount, meta: { bg: 'shifted' } },
  { path: '/data', component: YourData, meta: { bg: 'shifted' } },
  { path: '/apps', component: ProgramsApps, meta: { bg: 'shifted' } },
  { path: '/other', component: OtherStuff, meta: { bg: 'shifted' } },
  { path: '/settings', component: Settings, meta: { bg: 'default' } },
];

export const createAppRouter = (history = createWebHashHistory()) =>
  createRouter({ history, routes });
