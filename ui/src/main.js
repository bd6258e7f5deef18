import { createApp } from 'vue';
import App from './App.vue';
import { createAppRouter } from './router.js';
import { createAppI18n, setLanguage } from './i18n.js';
import { startDeepLinkLogging, storedLanguage, suppressBrowserChrome } from './startup.js';
import { keepPage, keptPage, restoreKeptPage } from './keptPage.js';
import './styles/theme.css';
import './styles/widgets.css';
import './styles/touch.css';
import { applyTouchMode } from './touch.js';

applyTouchMode();

// The first frame is already in the chosen language, and, when the page is loaded again, on the
// route and with the status lines it had.
Promise.all([storedLanguage(), keptPage()]).then(([language, kept]) => {
  setLanguage(language);
  restoreKeptPage(kept);
  const router = createAppRouter();
  createApp(App).use(router).use(createAppI18n()).mount('#app');
  keepPage(router);
});
startDeepLinkLogging();
suppressBrowserChrome();
