import { afterEach, describe, expect, test, vi } from 'vitest';
import { loadUi } from './mount.js';

const DISK = {
  mountPoint: '/',
  availableBytes: 3000000000,
  totalBytes: 500000000000,
  isLow: true,
  checkedAtMs: 1741546800000,
};
const CONNECTION = {
  state: 'online',
  httpStatus: 200,
  checkAtMs: 1741546800000,
  checkedAtMs: 1741546800050,
  serverTimeMs: 1741546800000,
  driftMs: 1000,
};

const text = (el, selector) => el.querySelector(selector)?.textContent ?? null;

async function openStart({ disk = null, connection = CONNECTION, os = 'linux' } = {}) {
  const ui = await loadUi();
  window.__VORN_OS__ = { type: os };
  ui.ipc.answer('get_disk_status', () => disk);
  ui.ipc.answer('get_connection_status', () => connection);
  const Start = (await import('../src/pages/Start.vue')).default;
  return { ...ui, ...(await ui.mount(Start)) };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('disk store', () => {
  async function loadDisk() {
    const ui = await loadUi();
    const { useDiskStore } = await import('../src/stores/disk.js');
    return { ...ui, store: useDiskStore() };
  }

  test('subscribes first, fetches second, once however often it is started', async () => {
    const { ipc, store } = await loadDisk();
    ipc.answer('get_disk_status', () => DISK);
    await Promise.all([store.start(), store.start()]);
    expect(ipc.names()).toEqual(['listen disk-space', 'get_disk_status']);
    expect(store.disk.value).toEqual(DISK);
  });

  test('an event that arrives while the fetch is under way is not overwritten by its answer', async () => {
    const { ipc, store } = await loadDisk();
    let answer;
    ipc.answer('get_disk_status', () => new Promise((resolve) => (answer = resolve)));
    const started = store.start();
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    const newer = { ...DISK, availableBytes: 1, checkedAtMs: DISK.checkedAtMs + 5000 };
    ipc.dispatch('disk-space', newer);
    answer(DISK);
    await started;
    expect(store.disk.value).toEqual(newer);
  });

  test('a failing fetch reaches the caller and leaves the value; stop unsubscribes', async () => {
    const { ipc, store } = await loadDisk();
    ipc.answer('get_disk_status', () => DISK);
    await store.init();
    ipc.answer('get_disk_status', () => {
      throw new Error('state not managed');
    });
    await expect(store.start()).rejects.toThrow('state not managed');
    expect(store.disk.value).toEqual(DISK);
    store.stop();
    await vi.waitFor(() => expect(ipc.listenerCount('disk-space')).toBe(0));
  });
});

describe('Start page', () => {
  test.each([
    [300000, false],
    [300001, true],
  ])('drift %i ms: warning %s', async (driftMs, warned) => {
    const { el, unmount } = await openStart({ connection: { ...CONNECTION, driftMs } });
    expect(el.querySelector('.warn.drift-warn') !== null).toBe(warned);
    expect(el.querySelector('.ok.drift-ok') !== null).toBe(!warned);
    unmount();
  });

  // A drift never measured is neither good nor bad: the page says why it cannot tell.
  test.each([
    ['en', 'offline', 'The time cannot be checked while VORN Hub is offline.'],
    ['en', 'online', 'The time cannot be checked: the VORN server did not send its time.'],
    ['en', 'checking', 'Checking the time…'],
    ['sl', 'offline', 'Časa ni mogoče preveriti, dokler VORN Hub nima povezave.'],
    ['sr', 'offline', 'Vreme ne može da se proveri dok je VORN Hub van mreže.'],
    ['sr', 'online', 'Vreme ne može da se proveri: server VORN nije poslao svoje vreme.'],
  ])('in %s, %s without a drift reads the neutral line', async (language, state, line) => {
    const connection = { ...CONNECTION, state, serverTimeMs: null, driftMs: null };
    const ui = await openStart({ connection, disk: { ...DISK, isLow: false } });
    const { setLanguage } = await import('../src/i18n.js');
    setLanguage(language);
    await ui.settle(2);
    expect(text(ui.el, '.neutral.drift-unknown')).toBe(line);
    expect(ui.el.querySelector('.drift-ok, .drift-warn')).toBeNull();
    // Once a server tells its time the verdict comes back.
    ui.ipc.dispatch('connection-status', { ...CONNECTION, driftMs: 0 });
    await ui.settle(2);
    expect(ui.el.querySelector('.drift-unknown')).toBeNull();
    expect(ui.el.querySelector('.ok.drift-ok')).not.toBeNull();
    setLanguage('en');
    ui.unmount();
  });

  test('drift warning shows both clocks, the local one ticking each second', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(new Date(2025, 2, 9, 19, 5, 30));
    const serverTimeMs = new Date(2025, 2, 9, 19, 12, 0).getTime();
    const { el, settle, unmount } = await openStart({
      connection: { ...CONNECTION, serverTimeMs, driftMs: 390000 },
    });
    const block = el.querySelector('.drift-warn');
    expect(block.textContent).toBe(
      " ⚠ Time drift is more than 5 minutes! VORN System time: 2025-03-09 19:12This Linux time: 2025-03-09 19:05 It's important that time on this Linux is fixed to be correct. ",
    );
    vi.advanceTimersByTime(30000);
    await settle(2);
    expect(text(el, '.local-time')).toBe('This Linux time: 2025-03-09 19:06');
    unmount();
  });

  test('a server time of 0 reads "Unavailable"', async () => {
    const { el, unmount } = await openStart({ connection: { ...CONNECTION, serverTimeMs: 0, driftMs: 400000 } });
    expect(text(el, '.server-time')).toBe('VORN System time: Unavailable');
    unmount();
  });

  test.each([
    [DISK, 'warn', 'Disk volume "/" is 99.40% full'],
    [{ ...DISK, totalBytes: 0 }, 'warn', 'Disk volume "/" is — full'],
    [{ ...DISK, mountPoint: '/srv', isLow: false }, 'ok', ' ✓ Disk volume "/srv" is healthy with enough free space. '],
    [null, 'unknown', 'The free space on the disk has not been measured yet.'],
  ])('disk %#', async (disk, kind, line) => {
    const { el, unmount } = await openStart({ disk });
    if (kind === 'unknown') {
      expect(text(el, '.neutral.disk-unknown')).toBe(line);
      expect(el.querySelector('.disk-ok, .disk-warn')).toBeNull();
    } else if (kind === 'warn') {
      expect(text(el, '.disk-warn .disk-usage')).toBe(line);
      expect(el.querySelector('.disk-warn').textContent).toContain(
        " ⚠ Relevant disk volume is running low on free space! ",
      );
      expect(el.querySelector('.disk-warn').textContent).toContain(
        " It's important that this Linux has at least 4GB of free space. ",
      );
    } else {
      expect(text(el, '.ok.disk-ok')).toBe(line);
    }
    unmount();
  });

  test('an operating system the mapping does not list is shown as it is', async () => {
    const { el, unmount } = await openStart({ os: 'freebsd' });
    expect(text(el, 'p')).toBe('info about the VORN POS System and this freebsd machine.');
    unmount();
  });

  test('leaving stops the disk store; coming back fetches again; events update the page', async () => {
    const ui = await openStart({ disk: DISK });
    ui.ipc.dispatch('disk-space', { ...DISK, isLow: false });
    await ui.settle(2);
    expect(text(ui.el, '.ok.disk-ok')).toContain('"/"');
    ui.unmount();
    await vi.waitFor(() => expect(ui.ipc.listenerCount('disk-space')).toBe(0));
    // The connection store stays subscribed for the status bar.
    expect(ui.ipc.listenerCount('connection-status')).toBe(1);
    const Start = (await import('../src/pages/Start.vue')).default;
    const again = await ui.mount(Start);
    expect(ui.ipc.names().filter((n) => n === 'get_disk_status')).toHaveLength(2);
    expect(again.el.querySelector('.disk-warn')).not.toBeNull();
    again.unmount();
  });
});

describe('Welcome page', () => {
  test('texts with the operating system name', async () => {
    const ui = await loadUi();
    window.__VORN_OS__ = { type: 'macos' };
    const Welcome = (await import('../src/pages/Welcome.vue')).default;
    const { el, unmount } = await ui.mount(Welcome);
    expect([...el.querySelectorAll('h1, p')].map((n) => n.textContent.trim())).toEqual([
      'Welcome to your VORN Hub',
      'the place to review and manage VORN POS things on this Mac.',
      'By signing in with your Key Account, you will unlock VORN Hub to full functionality and experience.',
      'Use the menu on the left to Start...',
      '* Note that VORN Hub keeps on running in your Mac tray, so you can close this window anytime.',
    ]);
    expect(el.querySelector('.note i')).not.toBeNull();
    unmount();
  });
});
