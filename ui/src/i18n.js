import { ref, watch } from 'vue';
import { createI18n } from 'vue-i18n';
import en from './locales/en.json';
import sl from './locales/sl.json';
import srLatn from './locales/sr-Latn.json';

// One catalogue per language, kept as data: a translation touches no code. The core reads the
// same files for the texts it shows itself.
export const messages = { en, sl, 'sr-Latn': srLatn };

// The stored choice ("en", "sl", "sr") and the catalogue that speaks it. Serbian is written in
// the Latin script, as its label "Srpski" promises.
const LOCALES = { en: 'en', sl: 'sl', sr: 'sr-Latn' };
export const localeFor = (language) => LOCALES[language] ?? 'en';
// The stored code of the language the window speaks now.
export const languageOf = (l) => Object.keys(LOCALES).find((code) => LOCALES[code] === l) ?? 'en';

// Plural forms in the order the catalogues list them. Slovenian: one, two, few, other by the
// last two digits; Serbian: one, few, other by the last digit, 11–14 counting as other.
export function slovenianForm(n) {
  const r = Math.abs(n) % 100;
  return r === 1 ? 0 : r === 2 ? 1 : r === 3 || r === 4 ? 2 : 3;
}
export function serbianForm(n) {
  const r10 = Math.abs(n) % 10;
  const r100 = Math.abs(n) % 100;
  if (r10 === 1 && r100 !== 11) return 0;
  if (r10 >= 2 && r10 <= 4 && (r100 < 12 || r100 > 14)) return 1;
  return 2;
}
const pluralRules = {
  sl: (n, forms) => Math.min(slovenianForm(n), forms - 1),
  'sr-Latn': (n, forms) => Math.min(serbianForm(n), forms - 1),
};

const options = (locale) => ({ legacy: false, locale, fallbackLocale: 'en', messages, pluralRules });

// The current catalogue for the whole page: every app instance and every text made outside a
// component (status lines, titles) follow it.
export const locale = ref('en');
const shared = createI18n(options('en'));
watch(
  locale,
  (l) => {
    shared.global.locale.value = l;
  },
  { flush: 'sync' },
);

// A text of the current catalogue outside a component; `count` picks the plural form.
export const translate = (key, params = {}, count) =>
  count === undefined ? shared.global.t(key, params) : shared.global.t(key, params, count);

// Switches every text at once; the page's language attribute follows so that screen readers
// change voice. Returns the catalogue's locale.
export function setLanguage(language, doc = globalThis.document) {
  locale.value = localeFor(language);
  if (doc?.documentElement) doc.documentElement.lang = locale.value;
  return locale.value;
}

export function createAppI18n() {
  const i18n = createI18n(options(locale.value));
  watch(
    locale,
    (l) => {
      i18n.global.locale.value = l;
    },
    { flush: 'sync' },
  );
  return i18n;
}
