import { describe, expect, test } from 'vitest';
import en from '../src/locales/en.json';
import sl from '../src/locales/sl.json';
import srLatn from '../src/locales/sr-Latn.json';
import { loadUi } from './mount.js';

// Every key of a catalogue as a dotted path, with its message.
function flatten(tree, prefix = '') {
  return Object.entries(tree).flatMap(([k, v]) =>
    typeof v === 'object' ? flatten(v, `${prefix}${k}.`) : [[`${prefix}${k}`, v]],
  );
}
const keys = (tree) => flatten(tree).map(([k]) => k).sort();
const CATALOGUES = { sl, 'sr-Latn': srLatn };
// How many plural forms each language writes.
const FORMS = { en: 2, sl: 4, 'sr-Latn': 3 };
const COUNTED = flatten(en).filter(([, m]) => m.includes('{count}')).map(([k]) => k);
const CYRILLIC = /[\u0400-\u04ff]/;

describe('catalogues', () => {
  test.each(Object.keys(CATALOGUES))('%s has exactly the English keys, each a filled text', (name) => {
    expect(keys(CATALOGUES[name])).toEqual(keys(en));
    for (const [key, message] of flatten(CATALOGUES[name])) {
      expect(typeof message, key).toBe('string');
      expect(message.trim(), key).not.toBe('');
      // The same placeholders as English, so no value is lost or left unfilled.
      const names = (m) => [...m.matchAll(/\{(\w+)\}/g)].map((x) => x[1]).sort();
      const english = flatten(en).find(([k]) => k === key)[1];
      expect([...new Set(names(message))], key).toEqual([...new Set(names(english))]);
    }
  });

  test('Serbian is written in the Latin script only', () => {
    for (const [key, message] of flatten(srLatn)) expect(CYRILLIC.test(message), key).toBe(false);
  });

  // "Preferences" is not "Settings" again beneath the Settings label.
  test('the six Slovenian sidebar subtitles', () => {
    expect(['start', 'account', 'data', 'apps', 'other', 'settings'].map((k) => sl.nav[k].subtitle)).toEqual([
      'Pregled',
      'Prijava in račun',
      'Varnostne kopije in hramba',
      'Namestitev in posodobitve',
      'Licence in stanje',
      'Prilagoditve',
    ]);
  });

  test('every message with a count renders 1, 2, 3, 5 and 21 in each language', async () => {
    const { setLanguage, translate } = await import('../src/i18n.js');
    expect(COUNTED.length).toBeGreaterThan(0);
    const drift = {};
    for (const [language, locale] of [['en', 'en'], ['sl', 'sl'], ['sr', 'sr-Latn']]) {
      setLanguage(language);
      for (const key of COUNTED) {
        const all = flatten({ en, ...CATALOGUES })
          .filter(([k]) => k === `${locale}.${key}`)
          .map(([, m]) => m);
        expect(all[0].split('|'), `${locale} ${key}`).toHaveLength(FORMS[locale]);
        for (const n of [1, 2, 3, 5, 21]) {
          const text = translate(key, {}, n);
          expect(text).toContain(String(n));
          expect(text).not.toMatch(/[|{}]/);
          if (key === 'start.driftWarning') drift[`${language} ${n}`] = text.match(/ (\S+)!$/)[1];
        }
      }
    }
    setLanguage('en');
    expect(drift).toEqual({
      'en 1': 'minute', 'en 2': 'minutes', 'en 3': 'minutes', 'en 5': 'minutes', 'en 21': 'minutes',
      'sl 1': 'minuto', 'sl 2': 'minuti', 'sl 3': 'minute', 'sl 5': 'minut', 'sl 21': 'minut',
      'sr 1': 'minuta', 'sr 2': 'minuta', 'sr 3': 'minuta', 'sr 5': 'minuta', 'sr 21': 'minuta',
    });
  });
});

// The whole frame with the Settings page, switched through its own select.
async function mountSettingsInShell() {
  const ui = await loadUi();
  const answers = {
    db_open: () => null,
    get_start_with_login: () => false,
    settings_get: () => null,
    settings_set: () => null,
    get_connection_status: () => ({ state: 'online' }),
    get_disk_status: () => null,
  };
  for (const [cmd, fn] of Object.entries(answers)) ui.ipc.answer(cmd, fn);
  const AppShell = (await import('../src/components/AppShell.vue')).default;
  const mounted = await ui.mount(AppShell, { path: '/settings' });
  const choose = async (value) => {
    const select = mounted.el.querySelector('select');
    select.value = value;
    select.dispatchEvent(new Event('change'));
    await ui.settle();
  };
  return { ...ui, ...mounted, choose };
}

describe('switching the language', () => {
  test('re-renders the page, its names, titles and status line at once, and back', async () => {
    const p = await mountSettingsInShell();
    const { state, pushStatus } = p.useAppState();
    const { msg } = await import('../src/state.js');
    pushStatus(msg('status.downloading'));
    pushStatus('a plain line stays as it is');
    await p.settle();
    const english = p.el.textContent;
    const englishNames = [...p.el.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'));
    expect(document.title).toBe('Settings — VORN Hub');

    // The icon letters are the translated labels' initials.
    const letters = () => [...p.el.querySelectorAll('.nav-letter')].map((e) => e.textContent).join('');

    await p.choose('sl');
    expect(p.el.querySelector('.nav-start .nav-subtitle').textContent).toBe('Pregled');
    expect(letters()).toBe('ZKVPDN');
    expect(p.el.querySelector('h1').textContent).toBe('Nastavitve in prilagoditve');
    expect(p.el.querySelector('.connection-text').textContent).toBe('Povezano');
    expect(p.el.querySelector('.sidebar-toggle').getAttribute('aria-label')).toBe(
      'Pokaži ali skrij stransko vrstico',
    );
    expect(document.title).toBe('Nastavitve — VORN Hub');
    expect(document.documentElement.lang).toBe('sl');
    expect(state.statusMessages.slice(0, 3)).toEqual([
      'a plain line stays as it is',
      'VORN Hub prenaša …',
      'VORN Hub je pripravljen.',
    ]);
    expect(p.ipc.calls.at(-1)).toEqual({ cmd: 'settings_set', args: { settKey: 'ui.language', settVal: '"sl"' } });

    await p.choose('sr');
    expect(document.documentElement.lang).toBe('sr-Latn');
    expect(letters()).toBe('PKVPOP');
    expect(p.el.querySelector('h1').textContent).toBe('Podešavanja i prilagođavanje');
    expect(CYRILLIC.test(p.el.textContent)).toBe(false);

    await p.choose('en');
    expect(p.el.textContent).toBe(english);
    expect([...p.el.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'))).toEqual(englishNames);
    expect(document.title).toBe('Settings — VORN Hub');
    expect(document.documentElement.lang).toBe('en');
    p.unmount();
  });

  test('the page starts in the language the core kept, English when it cannot say', async () => {
    for (const [answer, expected] of [[() => 'sl', 'sl'], [() => 'sr', 'sr'], [() => { throw new Error('no'); }, 'en'], [() => 7, 'en']]) {
      const ui = await loadUi();
      ui.ipc.answer('get_ui_language', answer);
      const { storedLanguage } = await import('../src/startup.js');
      expect(await storedLanguage()).toBe(expected);
    }
  });
});
