import { describe, expect, test } from 'vitest';
import { loadUi } from './mount.js';

const fail = (text) => () => {
  throw new Error(text);
};

// The Settings page with the fake bridge answering from `answers` (command -> function of args).
// `kept` is the page state the core kept, taken back as a page loaded again does.
async function mountSettings(answers = {}, { os = 'linux', windowLanguage = 'en', touch = false, kept = null } = {}) {
  const ui = await loadUi();
  if (kept) (await import('../src/keptPage.js')).restoreKeptPage(kept, { history: { state: null, replaceState() {} } });
  window.__VORN_OS__ = { type: os };
  (await import('../src/i18n.js')).setLanguage(windowLanguage);
  if (touch) window.__VORN_SHARED__ = Object.freeze({ ...window.__VORN_SHARED__, touch: true });
  const all = {
    db_open: () => null,
    get_start_with_login: () => false,
    settings_get: () => null,
    set_start_with_login: () => null,
    settings_set: () => null,
    ...answers,
  };
  for (const [cmd, fn] of Object.entries(all)) ui.ipc.answer(cmd, fn);
  const Settings = (await import('../src/pages/Settings.vue')).default;
  const mounted = await ui.mount(Settings, { path: '/settings' });
  const { el } = mounted;
  const box = () => el.querySelector('input[type="checkbox"]');
  const select = () => el.querySelector('select');
  const errorLine = () => el.querySelector('.settings-error .hint')?.textContent ?? null;
  // The original text behind "Details", opened as a tap would; null without the control.
  const details = async () => {
    const toggle = el.querySelector('.settings-error .details-toggle');
    if (!toggle) return null;
    if (toggle.getAttribute('aria-expanded') !== 'true') toggle.click();
    await ui.settle(2);
    return el.querySelector('.settings-error .details-text').textContent;
  };
  const retry = () => el.querySelector('.settings-retry');
  return { ...ui, ...mounted, box, select, errorLine, details, retry };
}

const byKey = (map) => (args) => {
  const v = map[args.settKey];
  return typeof v === 'function' ? v() : v;
};

describe('Settings page', () => {
  test('touch mode: the language is a list of buttons a finger can hit, and choosing one saves it', async () => {
    const p = await mountSettings({ settings_get: byKey({ 'ui.language': '"sl"' }) }, { touch: true });
    expect(p.select()).toBeNull();
    const group = p.el.querySelector('[role="radiogroup"]');
    expect(group.getAttribute('aria-labelledby')).toBe('settings-language-title');
    const radios = () => [...group.querySelectorAll('[role="radio"]')].map((b) => [b.textContent, b.getAttribute('aria-checked')]);
    expect(radios()).toEqual([['English', 'false'], ['Slovenščina', 'true'], ['Srpski', 'false']]);
    group.querySelectorAll('[role="radio"]')[2].click();
    await p.settle();
    expect(p.ipc.calls.filter((c) => c.cmd === 'settings_set').map((c) => c.args)).toEqual([
      { settKey: 'ui.language', settVal: '"sr"' },
    ]);
    expect(radios().map(([, checked]) => checked)).toEqual(['false', 'false', 'true']);
    // The one already chosen saves nothing again.
    group.querySelectorAll('[role="radio"]')[2].click();
    await p.settle();
    expect(p.ipc.calls.filter((c) => c.cmd === 'settings_set')).toHaveLength(1);
    p.unmount();
  });

  test('texts, options and the order of the first calls', async () => {
    const p = await mountSettings({
      get_start_with_login: () => true,
      settings_get: byKey({ 'ui.language': '"sr"' }),
    });
    expect(p.el.querySelector('h1').textContent).toBe('Settings & Preferences');
    expect(p.el.querySelector('p').textContent).toBe(
      'Control and customize the VORNHub experience on this Linux.',
    );
    expect([...p.el.querySelectorAll('.settings-title')].map((e) => e.textContent)).toEqual([
      'Start VORNHub automatically',
      'Language',
    ]);
    expect(p.el.querySelector('.settings-desc').textContent).toBe(
      'launch VORNHub with Linux when you sign in.',
    );
    expect([...p.select().options].map((o) => [o.value, o.textContent])).toEqual([
      ['en', 'English'],
      ['sl', 'Slovenščina'],
      ['sr', 'Srpski'],
    ]);
    // The database is opened before the two reads; the fallback read is not needed.
    expect(p.ipc.names()).toEqual([
      'db_open',
      'get_start_with_login',
      'settings_get',
      'get_setting_policies',
    ]);
    expect(p.box().checked).toBe(true);
    expect(p.select().value).toBe('sr');
    expect(p.box().disabled).toBe(false);
    expect(p.errorLine()).toBe(null);
  });

  test('the database is opened once per run, not on every visit', async () => {
    const p = await mountSettings();
    p.unmount();
    const Settings = (await import('../src/pages/Settings.vue')).default;
    const again = await p.mount(Settings, { path: '/settings' });
    expect(p.ipc.calls.filter((c) => c.cmd === 'db_open')).toHaveLength(1);
    expect(p.ipc.calls.filter((c) => c.cmd === 'get_start_with_login')).toHaveLength(2);
    again.unmount();
  });

  test('a page loaded again remembers a dismissed prompt: nothing asks the keyring until "Try again"', async () => {
    const DISMISSED = 'stronghold error: creating the credential collection was dismissed';
    let opens = 0;
    const first = await mountSettings({ db_open: () => (opens += 1, fail(DISMISSED)()) });
    const kept = JSON.parse(JSON.stringify((await import('../src/keptPage.js')).snapshotWith(first.router)));
    expect(kept.keyringDismissed).toBe(DISMISSED);
    first.unmount();

    // Fresh modules, as a new page process has them, started from what the core kept.
    const again = await mountSettings({ db_open: () => (opens += 1, null) }, { kept });
    expect(opens).toBe(1);
    expect(again.errorLine()).toBe(
      'The keyring password was not entered, so the settings cannot be opened. Click Try again and enter or choose the password of your keyring.',
    );
    again.retry().click();
    await again.settle();
    expect(opens).toBe(2);
    expect(again.errorLine()).toBe(null);
    // Opened now: the next page loaded again has nothing to remember.
    expect((await import('../src/keptPage.js')).snapshotWith(again.router).keyringDismissed).toBe(null);
    again.unmount();
  });

  test('a failed open is tried again at the next show, and only one open runs at a time', async () => {
    let opens = 0;
    let release;
    const p = await mountSettings({
      db_open: () => {
        opens += 1;
        if (opens === 1) throw new Error('stronghold error: Keychain error: prompt dismissed');
        return new Promise((r) => (release = () => r(null)));
      },
    });
    expect(p.errorLine()).toBe(
      'The keyring password was not entered, so the settings cannot be opened. Click Try again and enter or choose the password of your keyring.',
    );
    expect(await p.details()).toBe('stronghold error: Keychain error: prompt dismissed');
    p.unmount();
    const Settings = (await import('../src/pages/Settings.vue')).default;
    // A dismissed prompt is not raised again by a later show, only by "Try again".
    const later = await p.mount(Settings, { path: '/settings' });
    expect(opens).toBe(1);
    expect(later.el.querySelector('.settings-keyring').textContent).toBe(
      'To keep the settings safe, the desktop may now ask for the password of your keyring.',
    );
    later.el.querySelector('.settings-retry').click();
    await p.settle();
    expect(opens).toBe(2);
    // Two shows while the second open is still running share it.
    const second = await p.mount(Settings, { path: '/settings' });
    const third = await p.mount(Settings, { path: '/settings' });
    expect(opens).toBe(2);
    release();
    await p.settle();
    expect(later.el.querySelector('.settings-error')).toBe(null);
    expect(later.el.querySelector('.settings-keyring')).toBe(null);
    later.unmount();
    for (const shown of [second, third]) {
      expect(shown.el.querySelector('.settings-error')).toBe(null);
      shown.unmount();
    }
    // Once open, later shows do not open again.
    const fourth = await p.mount(Settings, { path: '/settings' });
    expect(opens).toBe(2);
    fourth.unmount();
  });

  test('controls stay disabled while loading', async () => {
    let release;
    const gate = new Promise((r) => (release = r));
    const p = await mountSettings({ get_start_with_login: () => gate.then(() => true) });
    expect(p.box().disabled).toBe(true);
    expect(p.select().disabled).toBe(true);
    release();
    await p.settle();
    expect(p.box().disabled).toBe(false);
    expect(p.box().checked).toBe(true);
  });

  test.each([
    ['"true"', 'true', true],
    ['a JSON string', '"true"', false],
    ['1', '1', false],
    ['null', null, false],
    ['empty', '', false],
    ['not JSON', 'yes', false],
    ['a second failure', fail('DB not opened'), false],
  ])('start-with-login fallback: %s', async (_, stored, ticked) => {
    const p = await mountSettings({
      get_start_with_login: fail('no autostart'),
      settings_get: byKey({ 'app.auto_start': stored, 'ui.language': null }),
    });
    expect(p.box().checked).toBe(ticked);
    expect(p.errorLine()).toBe(null);
    expect(p.ipc.calls.filter((c) => c.cmd === 'settings_get').map((c) => c.args.settKey).sort())
      .toEqual(['app.auto_start', 'ui.language']);
  });

  test.each([
    ['"sl"', 'sl'],
    ['null', null, 'en'],
    ['empty', '', 'en'],
    ['not JSON', 'sl', 'en'],
    ['a number', '5', 'en'],
    ['a failure', fail('DB not opened'), 'en'],
  ].map((r) => (r.length === 2 ? [r[0], r[0], r[1]] : r)))(
    'stored language %s',
    async (_, stored, shown) => {
      const p = await mountSettings({ settings_get: byKey({ 'ui.language': stored }) });
      expect(p.select().value).toBe(shown);
      expect(p.errorLine()).toBe(null);
    },
  );

  test('a stored language outside the options selects none of them', async () => {
    const p = await mountSettings({ settings_get: byKey({ 'ui.language': '"de"' }) });
    expect([...p.select().options].some((o) => o.selected)).toBe(false);
  });

  test('writes send the new state; a failure shows its text and keeps the choice', async () => {
    const answers = [fail('DB not opened'), () => null];
    const p = await mountSettings({
      set_start_with_login: () => answers.shift()(),
      settings_set: fail('DB not opened'),
    });
    p.box().click();
    await p.settle();
    expect(p.ipc.calls.at(-1)).toEqual({ cmd: 'set_start_with_login', args: { enabled: true } });
    expect(p.errorLine()).toBe('DB not opened');
    expect(await p.details()).toBe(null);
    expect(p.box().checked).toBe(true);

    p.select().value = 'sl';
    p.select().dispatchEvent(new Event('change'));
    await p.settle();
    expect(p.ipc.calls.at(-1)).toEqual({
      cmd: 'settings_set',
      args: { settKey: 'ui.language', settVal: '"sl"' },
    });
    // The window now speaks Slovenian: the same failure in its words, the original behind Details.
    expect(p.errorLine()).toBe('Sprememba ni bila shranjena, ker nastavitve niso odprte. Najprej kliknite Poskusi znova.');
    expect(await p.details()).toBe('DB not opened');
    expect(p.select().value).toBe('sl');

    // The next change clears the error line.
    p.box().click();
    await p.settle();
    expect(p.ipc.calls.at(-1).args).toEqual({ enabled: false });
    expect(p.errorLine()).toBe(null);
  });

  test('a failed open shows its text and the reads fall back', async () => {
    const text = 'stronghold error: Keychain error: The name org.freedesktop.secrets was not provided';
    const p = await mountSettings({
      db_open: fail(text),
      get_start_with_login: () => true,
      settings_get: fail('DB not opened'),
    });
    expect(p.errorLine()).toBe(
      'The settings could not be opened. Click Try again; if it fails again, contact VORN support and show them the details.',
    );
    expect(await p.details()).toBe(text);
    expect(p.retry().textContent.trim()).toBe('Try again');
    expect(p.box().checked).toBe(true);
    expect(p.select().value).toBe('en');
    expect(p.box().disabled).toBe(false);
  });

  // The window may speak a language set outside the database (its plain copy); the selector
  // says which, in place of the English a missing or unreadable choice once showed.
  test.each([
    ['sr', 'none stored', () => null, 'sr'],
    ['sl', 'the read failing', fail('DB not opened'), 'sl'],
    ['sr', 'a number stored', () => '42', 'sr'],
    ['sl', 'Serbian stored', () => '"sr"', 'sr'],
  ])('a window in %s with %s shows %s', async (windowLanguage, _, stored, shown) => {
    const p = await mountSettings({ settings_get: byKey({ 'ui.language': stored, 'app.auto_start': null }) }, { windowLanguage });
    expect(p.select().value).toBe(shown);
  });

  test('an unknown operating system is named as it is', async () => {
    const p = await mountSettings({}, { os: 'haiku' });
    expect(p.el.querySelector('p').textContent).toBe(
      'Control and customize the VORNHub experience on this haiku.',
    );
  });
  test.each([
    // policies, stored language, login entry -> selector, box, which are locked
    [{ 'ui.language': { value: 'sl', locked: true } }, '"sr"', false, 'sl', false, [false, true]],
    [{ 'ui.language': { value: 'sl', locked: false } }, null, false, 'sl', false, [false, false]],
    [{ 'ui.language': { value: 'sl', locked: false } }, '"sr"', false, 'sr', false, [false, false]],
    [{ 'app.auto_start': { value: true, locked: true } }, null, false, 'en', true, [true, false]],
    [{}, null, true, 'en', true, [false, false]],
  ])('policies %j with stored %s', async (policies, stored, entry, lang, ticked, lockedRows) => {
    const p = await mountSettings({
      get_setting_policies: () => policies,
      get_start_with_login: () => entry,
      settings_get: byKey({ 'ui.language': stored }),
    });
    expect(p.select().value).toBe(lang);
    expect(p.box().checked).toBe(ticked);
    expect([p.box().disabled, p.select().disabled]).toEqual(lockedRows);
    const notes = [...p.el.querySelectorAll('.settings-locked')].map((e) => e.textContent);
    expect(notes).toEqual(lockedRows.filter(Boolean).map(() => 'Set by your organisation.'));
  });

  test('a locked language says so in the page\'s language', async () => {
    const p = await mountSettings({
      get_setting_policies: () => ({ 'ui.language': { value: 'sl', locked: true } }),
    });
    const { setLanguage } = await import('../src/i18n.js');
    setLanguage('sl');
    await p.settle();
    expect(p.el.querySelector('.settings-locked').textContent).toBe('Nastavila vaša organizacija.');
  });
});
