import { createApp } from 'vue';
import App from './App.vue';
import { createAppRouter } from './router.js';
import { createAppI18n } from './i18n.js';
import { startDeepLinkLogging, suppressBrowserChrome } from './startup.js';
import './styles/theme.css';
import './styles/widgets.css';

createApp(App).use(createAppRouter()).use(createAppI18n()).mount('#app');
startDeepLinkLogging();
suppressBrowserChrome();
