import { describe, expect, test } from 'vitest';
import { card, deferred, DOWNLOADING, mountPage, OFFICE, POS, READY } from './programs_fixture.js';
import { combinedPercent, iconFor, statusText, statusTone, versionText } from '../src/apps.js';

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
      hint: 'Your VORN POS is up to date.',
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
    expect(view('vornpos')).toMatchObject({ hint: 'Click Cancel to stop.', error: false });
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
