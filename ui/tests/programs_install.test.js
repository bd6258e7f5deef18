import { describe, expect, test } from 'vitest';
import { card, deferred, mountPage, OFFICE, POS, READY } from './programs_fixture.js';
import { installErrorText } from '../src/apps.js';

describe('an installation followed to its end', () => {
  const CARD = 'apps-card';
  const install = (state, kind = null, revision = 0, error = null) => ({ state, kind, error, revision });
  const withInstall = (c, i) => ({ ...structuredClone(c), install: i });
  const POS_381 = card('vornpos', 'VORN POS', {
    installed: true,
    installed_version: '38',
    latest_version: '38',
    installed_version_number: '3.8.1',
    installed_version_label: '3.8.1',
    latest_version_number: '3.8.1',
    latest_version_label: '3.8.1',
  });
  const yourVersion = (cardEl, id) => cardEl(id).querySelector('.row-installed .detail-value').textContent;

  test.each([
    [null, null],
    [{ message: 'Download cancelled.' }, 'Download cancelled.'],
    [{ status: 3 }, 'The installer ended with status 3.'],
    [{ signal: 'SIGTERM' }, 'The installer was stopped (SIGTERM).'],
  ])('the error %j reads %j', async (error, text) => {
    const { createAppI18n } = await import('../src/i18n.js');
    const { t } = createAppI18n().global;
    expect(installErrorText(error, t)).toBe(text);
  });

  test('Update: "Updating…" while the installer runs, then the new version without a reload', async () => {
    const running = withInstall(POS, install('running', 'update', 2));
    const { cardEl, view, click, count, ipc, settle, unmount } = await mountPage([
      [withInstall(POS, install('idle')), OFFICE],
      [running, OFFICE],
    ]);
    ipc.answer('apps_update', () => null);
    await click('vornpos');
    expect(view('vornpos')).toMatchObject({ button: 'Updating…', disabled: true, pill: 'Update available' });
    expect(cardEl('vornpos').querySelector('.app-action').getAttribute('aria-label')).toBe('Updating… VORN POS');
    // Neither a click nor an event for another application changes it.
    await click('vornpos');
    ipc.dispatch(CARD, withInstall(OFFICE, install('idle', null, 1)));
    await settle();
    expect(count('apps_update')).toBe(1);
    expect(view('vornpos').button).toBe('Updating…');

    ipc.dispatch(CARD, withInstall(POS_381, install('idle', null, 3)));
    await settle();
    expect(view('vornpos')).toMatchObject({ pill: 'Installed', button: 'Up to date', disabled: true, error: false });
    expect(yourVersion(cardEl, 'vornpos')).toBe('v3.8.1 (build 3.8.1)');
    expect(count('apps_get_apps_with_status')).toBe(2);
    unmount();
  });

  test.each([
    [{ status: 3, output: 'unpacking\nmkdir: cannot create directory: Permission denied' }, 'The installer ended with status 3.'],
    [{ signal: 'SIGTERM' }, 'The installer was stopped (SIGTERM).'],
  ])('an installer that ends with %j shows it on the card, its last lines and "Try again"', async (error, text) => {
    const { view, cardEl, click, ipc, settle, count, unmount } = await mountPage([
      [withInstall(POS, install('running', 'update', 2)), OFFICE],
      [withInstall(POS, install('running', 'update', 5)), OFFICE],
    ]);
    expect(view('vornpos')).toMatchObject({ button: 'Updating…', disabled: true });
    ipc.dispatch(CARD, withInstall(POS, install('idle', null, 3, error)));
    await settle();
    expect(view('vornpos')).toMatchObject({ button: 'Try again', disabled: false, hint: text, error: true });
    expect(cardEl('vornpos').querySelector('.app-action').getAttribute('aria-label')).toBe('Try again: VORN POS');
    // The lines stay folded until asked for.
    const toggle = cardEl('vornpos').querySelector('.installer-output-toggle');
    expect([toggle.textContent, toggle.getAttribute('aria-expanded')]).toEqual(['Show details', 'false']);
    expect(cardEl('vornpos').querySelector('.installer-output-lines')).toBeNull();
    toggle.click();
    await settle();
    expect([toggle.textContent, toggle.getAttribute('aria-expanded')]).toEqual(['Hide details', 'true']);
    expect(cardEl('vornpos').querySelector('.installer-output-lines').textContent).toBe(
      error.output ?? 'The installer printed nothing.',
    );
    // The other card, which did not fail, offers neither.
    expect(cardEl('vornoffice').querySelector('.installer-output')).toBeNull();
    // "Try again" runs the same operation, and the details go with the error.
    ipc.answer('apps_update', () => null);
    await click('vornpos');
    expect(count('apps_update')).toBe(1);
    expect(cardEl('vornpos').querySelector('.installer-output')).toBeNull();
    unmount();
  });

  test('a re-entered page shows what the core is doing: installing, or downloading for another window', async () => {
    const { view, unmount } = await mountPage([[
      withInstall(POS, install('downloading', 'update', 1)),
      withInstall(OFFICE, install('running', 'install', 2)),
    ]]);
    expect(view('vornpos')).toMatchObject({ button: 'Downloading…', disabled: true });
    expect(view('vornoffice')).toMatchObject({ button: 'Installing…', disabled: true });
    unmount();
  });

  test('an answer older than the event that ended the installer does not bring "Updating…" back', async () => {
    const reload = deferred();
    const { view, click, ipc, settle, unmount } = await mountPage([
      [withInstall(POS, install('idle')), OFFICE],
      () => reload.promise,
    ]);
    ipc.answer('apps_update', () => null);
    await click('vornpos');
    // The installer ends and its card arrives before the reload that began while it ran.
    ipc.dispatch(CARD, withInstall(POS_381, install('idle', null, 3)));
    reload.resolve([withInstall(POS, install('running', 'update', 2)), OFFICE]);
    await settle();
    expect(view('vornpos')).toMatchObject({ pill: 'Installed', button: 'Up to date' });
    // An older event changes nothing either; one of the same revision (a detection on show) does.
    ipc.dispatch(CARD, withInstall(POS, install('running', 'update', 2)));
    await settle();
    expect(view('vornpos').button).toBe('Up to date');
    ipc.dispatch(CARD, withInstall(POS, install('idle', null, 3)));
    await settle();
    expect(view('vornpos')).toMatchObject({ pill: 'Update available', button: 'Update' });
    unmount();
  });

  test('the page hears cards only while shown', async () => {
    const { ipc, settle, unmount } = await mountPage();
    expect(ipc.listenerCount(CARD)).toBe(1);
    unmount();
    await settle();
    expect(ipc.listenerCount(CARD)).toBe(0);
  });
});

describe('a page loaded again during a download', () => {
  const MOVE = 'apps-install-state';
  const install = (state, kind = null, revision = 0, error = null) => ({ state, kind, error, revision });
  const downloading = install('downloading', 'install', 1);
  const cancelled = install('idle', null, 2, { message: 'Download cancelled.' });
  const running = install('running', 'install', 2);

  // The page as it comes back: the bar it had restored, the core's word read at its start.
  async function reloaded(atStart) {
    const page = await mountPage([[POS, { ...structuredClone(OFFICE), install: downloading }]]);
    page.ipc.answer('apps_get_install_states', () => ({ vornpos: install('idle'), vornoffice: atStart }));
    const { restorePage } = await import('../src/state.js');
    restorePage({ progress: { mode: 'percent', value: 50, label: { key: 'progress.installer', params: {} } } });
    const { startInstallStates } = await import('../src/stores/installs.js');
    await startInstallStates();
    await page.settle();
    const cancel = () => page.cardEl('vornoffice').querySelector('.app-cancel') !== null;
    return { ...page, cancel };
  }

  test.each([
    ['fails', cancelled, { button: 'Install', hint: 'Download cancelled.', error: true }],
    ['gets to its installer', running, { button: 'Installing…', disabled: true, error: false }],
  ])('the download %s: its card follows, Cancel goes and so does the bar', async (_, end, shown) => {
    const { ipc, settle, view, state, cancel, unmount } = await reloaded(downloading);
    expect(state.progress).toMatchObject({ mode: 'percent', value: 50 });
    expect(cancel()).toBe(true);
    // The bar it came back with moves on with the download.
    ipc.dispatch('apps-download-progress', { id: 'vornoffice', receivedBytes: 3, totalBytes: 4 });
    await settle();
    expect(state.progress).toMatchObject({ mode: 'percent', value: 75, label: 'Downloading installer.' });

    ipc.dispatch(MOVE, { id: 'vornoffice', install: end });
    // A word that left the core earlier and arrives late changes nothing.
    ipc.dispatch(MOVE, { id: 'vornoffice', install: downloading });
    await settle();
    expect(view('vornoffice')).toMatchObject(shown);
    expect(cancel()).toBe(false);
    expect(state.progress.mode).toBe('hidden');
    expect(state.statusMessages[0]).toBe(READY);
    unmount();
  });

  test('a download that ended while the page was away: the bar goes at once', async () => {
    const { state, unmount } = await reloaded(cancelled);
    expect(state.progress.mode).toBe('hidden');
    unmount();
  });
});
