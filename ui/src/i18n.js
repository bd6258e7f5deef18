import { createI18n } from 'vue-i18n';
import en from './locales/en.json';
import sl from './locales/sl.json';

// One catalogue per language, kept as data: a translation touches no code.
export const messages = { en, sl };

// The locale is fixed for the life of the page.
export const createAppI18n = () =>
  createI18n({ legacy: false, locale: 'en', fallbackLocale: 'en', messages });
