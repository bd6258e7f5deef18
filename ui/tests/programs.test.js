import { describe, expect, test } from 'vitest';
import { loadUi } from './mount.js';
import { combinedPercent, iconFor, installErrorText, statusText, statusTone, versionText } from '../src/apps.js';

const READY = 'VORN Hub is ready.';
const DOWNLOADING = 'VORN Hub is downloading...';

const card = (id, name, status = {}) => ({
  id,
  name,
  description: `${name} does things.`,
  status: {
    installed: false,
    installed_version: null,
    latest_version: null,
    installed_version_number: null,
    installed_version_label: null,
    latest_version_number: null,
    latest_version_label: null,
    update_available: false,
    ...status,
  },
});
const POS = card('vornpos', 'VORN POS', {
  installed: true,
  installed_version: '37',
  latest_version: '38',
  installed_version_number: '3.7.2',
  installed_version_label: '3.7.2',
  latest_version_number: '3.8.1',
  latest_version_label: '3.8.1',
  update_available: true,
});
const OFFICE = card('vornoffice', 'VORN Office');

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

// The page with the fake bridge answering the card list from `lists` (one entry per call, the
// last one repeated; an entry that is a function is called instead).
async function mountPage(lists = [[POS, OFFICE]]) {
  const ui = await loadUi();
  let loads = 0;
  ui.ipc.answer('apps_get_apps_with_status', () => {
    const next = lists[Math.min(loads++, lists.length - 1)];
    return typeof next === 'function' ? next() : structuredClone(next);
  });
  const ProgramsApps = (await import('../src/pages/ProgramsApps.vue')).default;
  const mounted = await ui.mount(ProgramsApps, { path: '/apps' });
  const { el } = mounted;
  const cardEl = (id) => el.querySelector(`[data-app="${id}"]`);
  const view = (id) => {
    const c = cardEl(id);
    const button = c.querySelector('.app-action');
    return {
      pill: c.querySelector('.pill').textContent,
      tone: c.querySelector('.pill').className.replace('pill ', ''),
      button: button.textContent,
      disabled: button.disabled,
      hint: c.querySelector('.hint').textContent,
      error: c.querySelector('.hint').classList.contains('hint-error'),
    };
  };
  const click = async (id) => {
    cardEl(id).querySelector('.app-action').click();
    await ui.settle();
  };
  const count = (cmd) => ui.ipc.calls.filter((c) => c.cmd === cmd).length;
  const { state } = ui.useAppState();
  return { ...ui, ...mounted, cardEl, view, click, count, state };
}

describe('texts of a status', () => {
  test.each([
    ['3.7.2', '3.7.2', '37', 'v3.7.2 (build 3.7.2)'],
    ['3.7.2', null, null, '3.7.2'],
    ['', 'beta', 'beta', 'beta'],
    [null, '4.1', '41', '4.1'],
    [null, null, '37', '37'],
    [null, null, null, '—'],
    ['', '', '', ''],
  ])('number %j, label %j, fallback %j read %j', (number, label, fallback, text) => {
    const installed = { installed_version_number: number, installed_version_label: label, installed_version: fallback };
    const latest = { latest_version_number: number, latest_version_label: label, latest_version: fallback };
    expect(versionText(installed, 'installed')).toBe(text);
    expect(versionText(latest, 'latest')).toBe(text);
  });

  test.each([
    [{ installed: false, update_available: false }, 'Not installed', 'warn'],
    [{ installed: true, update_available: true }, 'Update available', 'warn'],
    [{ installed: true, update_available: false }, 'Installed', 'ok'],
  ])('%j is %s in the %s tone', (status, text, tone) => {
    expect(statusText(status)).toBe(text);
    expect(statusTone(status)).toBe(tone);
  });
});

describe('the page', () => {
  test('header, cards in the order received, their rows, buttons and hints', async () => {
    const { el, cardEl, view, unmount } = await mountPage();
    expect(el.querySelector('h1').textContent).toBe('Programs & Apps');
    expect(el.querySelector('.programs-header p').textContent).toBe(
      'VORN POS suite, precisely crafted and tailored for your Linux.',
    );
    expect([...el.querySelectorAll('.app-card')].map((c) => c.dataset.app)).toEqual(['vornpos', 'vornoffice']);

    expect(view('vornpos')).toEqual({
      pill: 'Update available',
      tone: 'pill-warn',
      button: 'Update',
      disabled: false,
      hint: 'Click Update to update your VORN POS',
      error: false,
    });
    expect(view('vornoffice')).toEqual({
      pill: 'Not installed',
      tone: 'pill-warn',
      button: 'Install',
      disabled: false,
      hint: 'Click Install to get VORN Office',
      error: false,
    });
    const rows = (id) =>
      [...cardEl(id).querySelectorAll('.detail-row')].map((r) => [
        r.querySelector('.detail-label').textContent,
        r.querySelector('.detail-value').textContent,
        r.style.display !== 'none',
      ]);
    expect(rows('vornpos')).toEqual([
      ['Installed', 'new version is available', true],
      ['Your version', 'v3.7.2 (build 3.7.2)', true],
      ['Latest version', 'v3.8.1 (build 3.8.1)', true],
    ]);
    expect(rows('vornoffice')).toEqual([
      ['Not installed', '', true],
      ['Your version', '—', false],
      ['Latest version', '—', true],
    ]);
    const pos = cardEl('vornpos');
    expect(pos.querySelector('.app-icon').alt).toBe('VORN POS');
    expect(pos.querySelector('.app-icon').getAttribute('src')).toBe(iconFor('vornpos'));
    expect(pos.querySelector('.app-description').textContent).toBe('VORN POS does things.');
    expect(el.querySelector('.help-line').textContent).toBe(
      '* Stuck and need help? Check our websites for more info and support.',
    );
    unmount();
  });

  test('an installed app without a label shows the bare number and is up to date; unknown ids get the back-office icon', async () => {
    const bare = card('vornpos', 'VORN POS', { installed: true, installed_version_number: '3.7.2', latest_version: null });
    const stranger = card('vornkiosk', 'VORN Kiosk', { installed: true, installed_version_label: '2.0', installed_version: '20' });
    const { cardEl, view, unmount } = await mountPage([[bare, stranger]]);
    expect(view('vornpos')).toEqual({
      pill: 'Installed',
      tone: 'pill-ok',
      button: 'Up to date',
      disabled: true,
      hint: 'Click Update to update your VORN POS',
      error: false,
    });
    expect(cardEl('vornpos').querySelector('.row-installed .detail-value').textContent).toBe('3.7.2');
    const icon = cardEl('vornkiosk').querySelector('.app-icon').getAttribute('src');
    expect(icon).toBe(iconFor('vornoffice'));
    expect(icon).not.toBe(iconFor('vornpos'));
    unmount();
  });

  test('the mobile section toggles three 128-pixel QR codes with their labels', async () => {
    const { el, nextTick, unmount } = await mountPage();
    const mobile = el.querySelector('.mobile');
    expect(mobile.querySelector('.section-title').textContent).toBe('Apps for your mobile devices');
    expect(mobile.querySelector('.app-icon').alt).toBe('VORN Mobile');
    expect(mobile.querySelector('.pill').textContent).toBe('Mobile');
    expect(mobile.querySelector('.pill').classList.contains('pill-info')).toBe(true);
    const toggle = mobile.querySelector('.qr-toggle');
    expect(toggle.textContent).toBe('Show how to install on your phone');
    expect(mobile.querySelector('.qr-grid')).toBeNull();

    toggle.click();
    await nextTick();
    expect(toggle.textContent).toBe('Hide QR codes');
    expect(mobile.querySelector('.qr-hint').textContent).toBe(' Scan a QR code with your phone camera. ');
    const codes = [...mobile.querySelectorAll('.qr')];
    expect(codes.map((q) => q.querySelector('figcaption').textContent)).toEqual([
      'Google Play for Android phones and tablets',
      'App Store for iOS devices',
      'Huawei AppGallery for Huawei phones',
    ]);
    for (const q of codes) {
      const svg = q.querySelector('svg');
      expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['128', '128']);
    }
    // Three different links make three different pictures.
    expect(new Set(codes.map((q) => q.querySelector('svg').innerHTML)).size).toBe(3);

    toggle.click();
    await nextTick();
    expect(mobile.querySelector('.qr-grid')).toBeNull();
    expect(toggle.textContent).toBe('Show how to install on your phone');
    unmount();
  });
});

describe('install and update', () => {
  test('install: busy card, downloading status, reload on success, then ready', async () => {
    const { view, click, count, state, ipc, settle, unmount } = await mountPage();
    const pending = deferred();
    ipc.answer('apps_install', () => pending.promise);

    await click('vornoffice');
    expect(view('vornoffice')).toMatchObject({ button: 'Downloading…', disabled: true });
    expect(view('vornpos')).toMatchObject({ button: 'Update', disabled: false });
    expect(state.statusMessages[0]).toBe(DOWNLOADING);
    expect(state.progress).toEqual({ mode: 'indeterminate', value: 0, label: 'Downloading installer.' });
    // A click on the busy card starts nothing.
    await click('vornoffice');
    expect(ipc.calls.filter((c) => c.cmd === 'apps_install')).toEqual([{ cmd: 'apps_install', args: { id: 'vornoffice' } }]);

    pending.resolve(null);
    await settle();
    expect(count('apps_get_apps_with_status')).toBe(2);
    expect(view('vornoffice')).toMatchObject({ button: 'Install', disabled: false, error: false });
    expect(state.statusMessages.slice(0, 3)).toEqual([READY, DOWNLOADING, READY]);
    expect(state.progress).toEqual({ mode: 'hidden', value: 0, label: '' });
    unmount();
  });

  test('a failed update shows its text on that card only, and a new attempt clears it', async () => {
    const { view, click, count, state, ipc, settle, unmount } = await mountPage();
    // The bridge may reject with a bare text instead of an Error.
    ipc.answer('apps_update', () => Promise.reject('App is not installed.'));
    await click('vornpos');
    expect(state.statusMessages.slice(0, 2)).toEqual([READY, DOWNLOADING]);
    expect(view('vornpos')).toMatchObject({ button: 'Update', disabled: false, hint: 'App is not installed.', error: true });
    expect(view('vornoffice')).toMatchObject({ hint: 'Click Install to get VORN Office', error: false });
    expect(count('apps_get_apps_with_status')).toBe(1);

    const pending = deferred();
    ipc.answer('apps_update', () => pending.promise);
    await click('vornpos');
    expect(state.progress.label).toBe('Downloading updates.');
    expect(view('vornpos')).toMatchObject({ hint: 'Click Update to update your VORN POS', error: false });
    pending.reject(new Error('Download failed: https://127.0.0.1/x.run (403 Forbidden)'));
    await settle();
    expect(view('vornpos').hint).toBe('Download failed: https://127.0.0.1/x.run (403 Forbidden)');
    unmount();
  });

  test('two overlapping operations: downloading until both end, ready once, and a late failure still reaches its card', async () => {
    const { view, click, state, ipc, settle, unmount } = await mountPage();
    const update = deferred();
    const install = deferred();
    ipc.answer('apps_update', () => update.promise);
    ipc.answer('apps_install', () => install.promise);
    const before = state.statusMessages.length;

    await click('vornpos');
    await click('vornoffice');
    expect([view('vornpos').button, view('vornoffice').button]).toEqual(['Downloading…', 'Downloading…']);

    // The update succeeds first and its reload replaces the card list ...
    update.resolve(null);
    await settle();
    expect(state.statusMessages[0]).toBe(DOWNLOADING);
    expect(state.progress.mode).toBe('indeterminate');
    expect(view('vornoffice')).toMatchObject({ button: 'Downloading…', disabled: true });

    // ... and the install's failure lands on the office card of the new list.
    install.reject(new Error('Manifest missing download URL for this OS'));
    await settle();
    expect(view('vornoffice')).toMatchObject({ button: 'Install', hint: 'Manifest missing download URL for this OS', error: true });
    expect(view('vornpos').error).toBe(false);
    expect(state.statusMessages.slice(0, state.statusMessages.length - before)).toEqual([READY, DOWNLOADING, DOWNLOADING]);
    expect(state.progress.mode).toBe('hidden');
    unmount();
  });

  test('a failed reload puts its error on every listed card; a failed first load shows nowhere', async () => {
    const failing = () => Promise.reject(new Error('apps server unreachable'));
    const { view, click, ipc, settle, unmount } = await mountPage([[POS, OFFICE], failing]);
    ipc.answer('apps_install', () => null);
    await click('vornoffice');
    await settle();
    expect([view('vornpos'), view('vornoffice')].map((v) => [v.hint, v.error])).toEqual([
      ['apps server unreachable', true],
      ['apps server unreachable', true],
    ]);
    unmount();

    const empty = await mountPage([failing]);
    expect(empty.el.querySelectorAll('.app-card')).toHaveLength(0);
    expect(empty.el.textContent).not.toContain('apps server unreachable');
    expect(empty.el.querySelector('.mobile')).not.toBeNull();
    empty.unmount();
  });

  test('leaving the page mid-update still returns the status to ready, without reloading', async () => {
    const { click, count, state, ipc, settle, unmount } = await mountPage();
    const pending = deferred();
    ipc.answer('apps_update', () => pending.promise);
    await click('vornpos');
    unmount();
    pending.resolve(null);
    await settle();
    expect(state.statusMessages.slice(0, 2)).toEqual([READY, DOWNLOADING]);
    expect(state.progress.mode).toBe('hidden');
    expect(count('apps_get_apps_with_status')).toBe(1);
  });
});

describe('download progress and cancel', () => {
  const PROGRESS = 'apps-download-progress';

  test.each([
    [[], null],
    [[{ received: 0, total: null }], null],
    [[{ received: 5, total: 10 }], 50],
    [[{ received: 5, total: 10 }, { received: 0, total: null }], null],
    [[{ received: 10, total: 10 }, { received: 20, total: 30 }], 75],
    [[{ received: 0, total: 0 }], 100],
  ])('running %j fill %j', (downloads, percent) => {
    expect(combinedPercent(downloads)).toBe(percent);
  });

  test('the bar fills while every running download knows its size, and slides otherwise', async () => {
    const { click, state, ipc, settle, unmount } = await mountPage();
    const update = deferred();
    const install = deferred();
    ipc.answer('apps_update', () => update.promise);
    ipc.answer('apps_install', () => install.promise);

    await click('vornpos');
    expect(state.progress).toEqual({ mode: 'indeterminate', value: 0, label: 'Downloading updates.' });
    ipc.dispatch(PROGRESS, { id: 'vornpos', receivedBytes: 25, totalBytes: 100 });
    expect(state.progress).toEqual({ mode: 'percent', value: 25, label: 'Downloading updates.' });
    // A download this page did not start plays no part.
    ipc.dispatch(PROGRESS, { id: 'vornkiosk', receivedBytes: 1, totalBytes: null });
    expect(state.progress.mode).toBe('percent');

    // A second download whose size is not known yet makes the bar slide again ...
    await click('vornoffice');
    expect(state.progress).toEqual({ mode: 'indeterminate', value: 0, label: 'Downloading installer.' });
    ipc.dispatch(PROGRESS, { id: 'vornoffice', receivedBytes: 10, totalBytes: null });
    expect(state.progress.mode).toBe('indeterminate');
    // ... until it knows: then both count, sum over sum.
    ipc.dispatch(PROGRESS, { id: 'vornoffice', receivedBytes: 50, totalBytes: 300 });
    expect(state.progress).toEqual({ mode: 'percent', value: 18.75, label: 'Downloading installer.' });

    update.resolve(null);
    await settle();
    expect(state.progress).toEqual({ mode: 'percent', value: 50 / 3, label: 'Downloading installer.' });
    ipc.dispatch(PROGRESS, { id: 'vornoffice', receivedBytes: 300, totalBytes: 300 });
    expect(state.progress.value).toBe(100);
    install.resolve(null);
    await settle();
    expect(state.statusMessages[0]).toBe(READY);
    expect(state.progress).toEqual({ mode: 'hidden', value: 0, label: '' });
    // A late report after the end changes nothing.
    ipc.dispatch(PROGRESS, { id: 'vornoffice', receivedBytes: 300, totalBytes: 300 });
    expect(state.progress.mode).toBe('hidden');
    unmount();
  });

  test('Cancel beside a busy card asks once, and the failure shows on that card', async () => {
    const { el, cardEl, view, click, ipc, settle, unmount } = await mountPage();
    const update = deferred();
    ipc.answer('apps_update', () => update.promise);
    ipc.answer('apps_cancel', () => {
      update.reject(new Error('Download cancelled.'));
      return null;
    });
    const cancelButton = (id) => cardEl(id).querySelector('.app-cancel');
    expect(el.querySelector('.app-cancel')).toBeNull();

    await click('vornpos');
    expect(cancelButton('vornpos').textContent).toBe('Cancel');
    expect(cancelButton('vornpos').disabled).toBe(false);
    expect(cancelButton('vornoffice')).toBeNull();

    cancelButton('vornpos').click();
    cancelButton('vornpos')?.click();
    await settle();
    expect(ipc.calls.filter((c) => c.cmd === 'apps_cancel')).toEqual([{ cmd: 'apps_cancel', args: { id: 'vornpos' } }]);
    expect(view('vornpos')).toMatchObject({ button: 'Update', disabled: false, hint: 'Download cancelled.', error: true });
    expect(cancelButton('vornpos')).toBeNull();
    unmount();
  });

  test('the page listens while shown or while a download it started runs', async () => {
    const first = await mountPage();
    expect(first.ipc.listenerCount(PROGRESS)).toBe(1);
    first.unmount();
    await first.settle();
    expect(first.ipc.listenerCount(PROGRESS)).toBe(0);

    const { click, state, ipc, settle, unmount } = await mountPage();
    const update = deferred();
    ipc.answer('apps_update', () => update.promise);
    await click('vornpos');
    unmount();
    // Away from the page, the status bar still fills.
    ipc.dispatch(PROGRESS, { id: 'vornpos', receivedBytes: 1, totalBytes: 4 });
    expect(state.progress.value).toBe(25);
    update.resolve(null);
    await settle();
    expect(ipc.listenerCount(PROGRESS)).toBe(0);
  });
});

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
    [{ status: 3 }, 'The installer ended with status 3.'],
    [{ signal: 'SIGTERM' }, 'The installer was stopped (SIGTERM).'],
  ])('an installer that ends with %j shows it on the card and offers the button again', async (error, text) => {
    const { view, ipc, settle, unmount } = await mountPage([[withInstall(POS, install('running', 'update', 2)), OFFICE]]);
    expect(view('vornpos')).toMatchObject({ button: 'Updating…', disabled: true });
    ipc.dispatch(CARD, withInstall(POS, install('idle', null, 3, error)));
    await settle();
    expect(view('vornpos')).toMatchObject({ button: 'Update', disabled: false, hint: text, error: true });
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
