import { createApp } from 'vue';
import App from './App.vue';
import { createAppRouter } from './router.js';
import { createAppI18n, setLanguage } from './i18n.js';
import { startDeepLinkLogging, storedLanguage, suppressBrowserChrome } from './startup.js';
import './styles/theme.css';
import './styles/widgets.css';
import './styles/touch.css';
import { applyTouchMode } from './touch.js';

applyTouchMode();

// The first frame is already in the chosen language.
storedLanguage().then((language) => {
  setLanguage(language);
  createApp(App).use(createAppRouter()).use(createAppI18n()).mount('#app');
});
startDeepLinkLogging();
suppressBrowserChrome();
