import { describe, expect, test } from 'vitest';
import { deferred, mountPage, OFFICE, POS } from './programs_fixture.js';
import { describeError } from '../src/errors.js';
import { createAppI18n, messages } from '../src/i18n.js';

const { t: translateIn } = createAppI18n().global;
const tIn = (locale) => (key, params) => translateIn(key, params, { locale });

describe('an error in the user\'s words', () => {
  // Texts the core has today and texts other parts of it may say tomorrow: each lands on the
  // sentence for its kind, or on its place's own sentence.
  test.each([
    ['install', 'Manifest fetch failed: https://apps.example/VORNPOS/.latest.json: Couldn\'t connect to server', 'network'],
    ['install', 'Download failed: https://apps.example/x.run: Could not connect: Connection refused', 'network'],
    ['update', 'Manifest fetch failed: https://apps.example/x: the proxy 127.0.0.1:3128 requires a log-in (407)', 'network'],
    ['install', 'Download cancelled.', 'cancelled'],
    ['install', 'The installer of VORN POS is not signed by VORN', 'signature'],
    ['install', 'The installer offered for VORN POS is signed for VORN Office.', 'signature'],
    ['update', 'VORN POS is already being installed.', 'busy'],
    ['update', 'App is not installed.', 'notInstalled'],
    ['update', 'The latest release of VORN POS (3.6.0) is not newer than the installed one (3.8.1).', 'notNewer'],
    ['install', 'io error: No space left on device', 'diskFull'],
    ['install', 'Something no one has written yet', 'install'],
    ['update', 'Something no one has written yet', 'update'],
    ['load', 'state not managed for field `store`', 'load'],
    ['load', 'Manifest fetch failed: https://apps.example/x: timed out', 'network'],
    ['cancel', 'command apps_cancel not found', 'cancel'],
    ['settingsOpen', 'stronghold error: creating the credential collection was dismissed', 'keyringDismissed'],
    ['settingsOpen', 'stronghold error: Keychain error: The name org.freedesktop.secrets was not provided', 'open'],
    ['settingsWrite', 'DB not opened', 'notOpened'],
    ['settingsWrite', "ui.language is set by your organisation's policy", 'policy'],
    ['settingsWrite', 'sqlite error: disk I/O error', 'save'],
  ])('%s: %j reads as errors.%s in Slovenian and Serbian', (place, original, key) => {
    for (const locale of ['sl', 'sr-Latn']) {
      const shown = describeError(place, original, tIn(locale), locale);
      expect(shown.key).toBe(`errors.${key}`);
      expect(shown.text).toBe(messages[locale].errors[key]);
      expect(shown.details).toBe(original);
    }
  });

  test.each([
    ['update', 'App is not installed.', 'App is not installed.', null],
    ['install', 'Download failed: https://apps.example/VORNPOS-3.8.1.run (403 Forbidden)',
      'Download failed: https://apps.example/VORNPOS-3.8.1.run (403 Forbidden)',
      'Download failed: https://apps.example/VORNPOS-3.8.1.run (403 Forbidden)'],
    ['settingsWrite', 'DB not opened', 'DB not opened', null],
    // Opening the settings has no text of its own to keep: English gets the sentence too.
    ['settingsOpen', 'stronghold error: creating the credential collection was dismissed', messages.en.errors.keyringDismissed,
      'stronghold error: creating the credential collection was dismissed'],
  ])('in English %s keeps %j as it is', (place, original, text, details) => {
    const shown = describeError(place, original, tIn('en'), 'en');
    expect(shown.text).toBe(text);
    expect(shown.details).toBe(details);
  });

  // No library wording: a sentence never carries the original, in any language.
  test('no sentence of the catalogues repeats a placeholder for the original', () => {
    for (const locale of Object.keys(messages)) {
      for (const sentence of Object.values(messages[locale].errors)) expect(sentence).not.toMatch(/\{/);
    }
  });
});

describe('a card\'s error', () => {
  async function failedCard(language) {
    const page = await mountPage();
    const { setLanguage } = await import('../src/i18n.js');
    setLanguage(language);
    const text = 'Manifest fetch failed: https://apps.example/VORNPOS/.latest.json: Server returned nothing (no headers, no data)';
    page.ipc.answer('apps_update', () => Promise.reject(new Error(text)));
    await page.click('vornpos');
    const toggle = page.cardEl('vornpos').querySelector('.details-toggle');
    toggle.click();
    await page.settle(2);
    return { ...page, text, toggle };
  }

  test.each([
    ['sl', 'VORN Hub ni mogel doseči strežnika aplikacij VORN. Preverite internetno povezavo in poskusite znova.'],
    ['sr', 'VORN Hub nije uspeo da se poveže sa serverom aplikacija VORN. Proverite internet vezu i pokušajte ponovo.'],
    ['en', 'Manifest fetch failed: https://apps.example/VORNPOS/.latest.json: Server returned nothing (no headers, no data)'],
  ])('in %s the hint reads the sentence; Details opens the original', async (language, hint) => {
    const { view, cardEl, text, toggle, unmount } = await failedCard(language);
    expect(view('vornpos')).toMatchObject({ hint, error: true });
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    const body = cardEl('vornpos').querySelector('.details-text');
    expect(body.textContent).toBe(text);
    unmount();
  });

  test('the core\'s record of an installer\'s end reads in the window\'s language and follows a switch', async () => {
    const failed = { ...structuredClone(POS), install: { state: 'idle', kind: null, error: { status: 1 }, revision: 2 } };
    const { view, settle, unmount } = await mountPage([[failed, OFFICE]]);
    const { setLanguage } = await import('../src/i18n.js');
    expect(view('vornpos').hint).toBe('The installer ended with status 1.');
    setLanguage('sl');
    await settle(2);
    expect(view('vornpos').hint).toBe(messages.sl.apps.installerEnded.replace('{n}', '1'));
    setLanguage('sr');
    await settle(2);
    expect(view('vornpos').hint).toBe(messages['sr-Latn'].apps.installerEnded.replace('{n}', '1'));
    unmount();
  });
});

describe('a download that outlives the visit', () => {
  const PROGRESS = 'apps-download-progress';
  const downloading = (c) => ({ ...structuredClone(c), install: { state: 'downloading', kind: 'update', error: null, revision: 1 } });
  const running = (c) => ({ ...structuredClone(c), install: { state: 'running', kind: 'update', error: null, revision: 2 } });

  test('coming back shows its progress and Cancel; its end brings the installer\'s state', async () => {
    const lists = [[POS, OFFICE], [downloading(POS), OFFICE], [running(POS), OFFICE]];
    const first = await mountPage(lists);
    const update = deferred();
    first.ipc.answer('apps_update', () => update.promise);
    first.ipc.answer('apps_cancel', () => null);
    await first.click('vornpos');
    first.ipc.dispatch(PROGRESS, { id: 'vornpos', receivedBytes: 30, totalBytes: 120 });
    first.unmount();

    const ProgramsApps = (await import('../src/pages/ProgramsApps.vue')).default;
    const again = await first.mount(ProgramsApps, { path: '/apps' });
    const card = () => again.el.querySelector('[data-app="vornpos"]');
    expect(card().querySelector('.app-action').textContent).toBe('Downloading…');
    expect(card().querySelector('.hint').textContent).toBe('Click Cancel to stop.');
    // What the download last reported shows at once, and what it reports next follows.
    const valueNow = () => card().querySelector('[role="progressbar"]').getAttribute('aria-valuenow');
    expect(valueNow()).toBe('25');
    first.ipc.dispatch(PROGRESS, { id: 'vornpos', receivedBytes: 60, totalBytes: 120 });
    await first.settle(2);
    expect(valueNow()).toBe('50');
    // The status bar follows too, from the visit that started it.
    expect(first.state.progress).toMatchObject({ mode: 'percent', value: 50 });

    card().querySelector('.app-cancel').click();
    await first.settle();
    expect(first.ipc.calls.filter((c) => c.cmd === 'apps_cancel')).toEqual([{ cmd: 'apps_cancel', args: { id: 'vornpos' } }]);

    // The first visit's command ends (here the installer started): the page shown now learns it.
    update.resolve(null);
    await first.settle();
    expect(card().querySelector('.app-action').textContent).toBe('Updating…');
    expect(card().querySelector('.hint').textContent).toBe('The installer of VORN POS is running.');
    expect(card().querySelector('.progress-indeterminate')).not.toBeNull();
    expect(card().querySelector('.app-cancel')).toBeNull();
    again.unmount();
  });
});
