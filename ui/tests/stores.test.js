import { describe, expect, test } from 'vitest';
import { loadUi } from './mount.js';

const PAYLOAD = {
  state: 'online',
  httpStatus: 200,
  checkedAtMs: 1741546800000,
  serverTimeMs: 1741546801000,
  driftMs: 1000,
  checkAtMs: 5,
};

async function loadStores() {
  const ui = await loadUi();
  const { useConnectionStore } = await import('../src/stores/connection.js');
  const { useIdleStore } = await import('../src/stores/idle.js');
  return { ...ui, connectionStore: useConnectionStore(), idleStore: useIdleStore() };
}

describe('connection store', () => {
  test('a failing status call keeps "checking" until the first event', async () => {
    const { ipc, connectionStore, settle } = await loadStores();
    await connectionStore.start();
    expect(ipc.names()).toEqual(['get_connection_status', 'listen connection-status']);
    expect({ ...connectionStore.connection }).toEqual({
      state: 'checking',
      httpStatus: null,
      checkedAtMs: null,
      serverTimeMs: null,
      driftMs: null,
    });
    ipc.dispatch('connection-status', { ...PAYLOAD, state: 'offline', httpStatus: null, serverTimeMs: undefined, driftMs: undefined });
    await settle(1);
    expect({ ...connectionStore.connection }).toEqual({
      state: 'offline',
      httpStatus: null,
      checkedAtMs: PAYLOAD.checkedAtMs,
      serverTimeMs: null,
      driftMs: null,
    });
  });

  test('fetches first, subscribes second; one subscription however often it is started', async () => {
    const { ipc, connectionStore } = await loadStores();
    const { useConnectionStore } = await import('../src/stores/connection.js');
    ipc.answer('get_connection_status', () => PAYLOAD);
    await Promise.all([connectionStore.start(), useConnectionStore().start()]);
    expect(useConnectionStore()).toBe(connectionStore);
    expect(ipc.names()).toEqual(['get_connection_status', 'listen connection-status']);
    expect(ipc.listenerCount('connection-status')).toBe(1);
    expect(connectionStore.connection.state).toBe('online');
    expect(connectionStore.connection.driftMs).toBe(1000);
    expect('checkAtMs' in connectionStore.connection).toBe(false);
  });

  test('stop unsubscribes and keeps the values; a new start fetches again', async () => {
    const { ipc, connectionStore, settle } = await loadStores();
    ipc.answer('get_connection_status', () => PAYLOAD);
    await connectionStore.start();
    connectionStore.stop();
    await settle(1);
    expect(ipc.listenerCount('connection-status')).toBe(0);
    expect(connectionStore.connection.state).toBe('online');
    ipc.answer('get_connection_status', () => ({ ...PAYLOAD, state: 'offline' }));
    await connectionStore.start();
    expect(ipc.names().filter((n) => n === 'get_connection_status')).toHaveLength(2);
    expect(ipc.listenerCount('connection-status')).toBe(1);
    expect(connectionStore.connection.state).toBe('offline');
  });

  test('a stop while the first call is still out leaves no subscription behind', async () => {
    const { ipc, connectionStore, settle } = await loadStores();
    let answer;
    ipc.answer('get_connection_status', () => new Promise((r) => (answer = r)));
    const starting = connectionStore.start();
    await settle(1);
    connectionStore.stop();
    answer(PAYLOAD);
    await starting;
    await settle();
    expect(ipc.listenerCount('connection-status')).toBe(0);
    expect(connectionStore.started).toBe(false);
  });
});

describe('idle store', () => {
  test('starts at threshold 60000 and copies the three fields of each event', async () => {
    const { ipc, idleStore, settle } = await loadStores();
    expect({ ...idleStore.idle }).toEqual({ idleMs: 0, isIdle: false, thresholdMs: 60000 });
    await idleStore.start();
    await idleStore.start();
    expect(ipc.names()).toEqual(['listen user-idle']);
    ipc.dispatch('user-idle', { idleMs: 21000, isIdle: true, thresholdMs: 20000, checkedAtMs: 9 });
    await settle(1);
    expect({ ...idleStore.idle }).toEqual({ idleMs: 21000, isIdle: true, thresholdMs: 20000 });
    idleStore.stop();
    await settle(1);
    expect(ipc.listenerCount('user-idle')).toBe(0);
    expect(idleStore.idle.isIdle).toBe(true);
  });

  test('a stop while the subscription is being set up leaves no listener behind', async () => {
    const { ipc, idleStore, settle } = await loadStores();
    const starting = idleStore.start();
    idleStore.stop();
    await starting;
    await settle(1);
    expect(ipc.listenerCount('user-idle')).toBe(0);
    await idleStore.start();
    expect(ipc.listenerCount('user-idle')).toBe(1);
  });
});

describe('status bar', () => {
  test('connection dot and text follow the store; the user text follows setUser', async () => {
    const ui = await loadUi();
    const StatusBar = (await import('../src/components/StatusBar.vue')).default;
    const { el, unmount } = await ui.mount(StatusBar);
    const dot = el.querySelector('.status-dot');
    const text = () => el.querySelector('.connection-text').textContent;
    expect(dot.className).toBe('status-dot checking');
    expect(text()).toBe('Checking…');
    expect(el.querySelector('.user-text').textContent).toBe('Not logged in');

    for (const [state, shown] of [['online', 'Online'], ['offline', 'Offline'], ['strange', 'Offline']]) {
      ui.ipc.dispatch('connection-status', { ...PAYLOAD, state });
      await ui.nextTick();
      expect(dot.className).toBe(`status-dot ${state}`);
      expect(text()).toBe(shown);
    }
    ui.useAppState().setUser({ dname: 'Ana Novak' });
    await ui.nextTick();
    expect(el.querySelector('.user-text').textContent).toBe('User: Ana Novak');

    unmount();
    await ui.settle(1);
    expect(ui.ipc.listenerCount('connection-status')).toBe(0);
    expect(ui.ipc.listenerCount('user-idle')).toBe(0);
  });
});
