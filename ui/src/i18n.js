import { createI18n } from 'vue-i18n';

export const messages = {
  en: {
    nav: {
      start: { subtitle: 'Overview' },
      account: { subtitle: 'Login & account' },
      data: { subtitle: 'Backups & storage' },
      apps: { subtitle: 'Install & update' },
      other: { subtitle: 'Licenses & status' },
      settings: { subtitle: 'Preferences' },
    },
  },
  sl: {
    nav: {
      start: { subtitle: 'Pregled' },
      account: { subtitle: 'Prijava in račun' },
      data: { subtitle: 'Varnostne kopije in hramba' },
      apps: { subtitle: 'Namestitev in posodobitve' },
      other: { subtitle: 'Licence in stanje' },
      settings: { subtitle: 'Nastavitve' },
    },
  },
};

// The locale is fixed for the life of the page.
export const createAppI18n = () =>
  createI18n({ legacy: false, locale: 'en', fallbackLocale: 'en', messages });
