import { describe, expect, test, vi } from 'vitest';
import { loadUi } from './mount.js';

const TITLE = 'VORN Hub — Review and manage your VORN system apps and data  •  v0.1.0';

async function startApp(setup) {
  const ui = await loadUi();
  ui.ipc.answer('plugin:app|version', () => '0.1.0');
  ui.ipc.answer('plugin:window|set_title', () => null);
  setup?.(ui.ipc);
  const App = (await import('../src/App.vue')).default;
  const mounted = await ui.mount(App);
  return { ...ui, ...mounted };
}

const chain = (ipc) =>
  ipc.names().filter((n) => ['plugin:app|version', 'plugin:window|set_title', 'listen update-available', 'emit frontend-ready'].includes(n));

describe('App start-up chain', () => {
  test('version, title, update subscription, then frontend-ready', async () => {
    const { ipc, unmount } = await startApp();
    expect(chain(ipc)).toEqual(['plugin:app|version', 'plugin:window|set_title', 'listen update-available', 'emit frontend-ready']);
    expect(ipc.calls.find((c) => c.cmd === 'plugin:window|set_title').args).toEqual({ label: 'main', value: TITLE });
    expect(ipc.calls.find((c) => c.cmd === 'emit')).toEqual({ cmd: 'emit', event: 'frontend-ready', payload: null });
    unmount();
  });

  test.each([
    ['the version query', (ipc) => ipc.answer('plugin:app|version', () => { throw new Error('no version'); }), ['plugin:app|version']],
    ['the title change', (ipc) => ipc.answer('plugin:window|set_title', () => { throw new Error('window not found'); }),
      ['plugin:app|version', 'plugin:window|set_title']],
    ['the update subscription', (ipc) => ipc.failListen('update-available'),
      ['plugin:app|version', 'plugin:window|set_title', 'listen update-available']],
  ])('a failure of %s stops the chain before frontend-ready', async (_, fail, reached) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { ipc, unmount } = await startApp(fail);
    expect(chain(ipc)).toEqual(reached);
    expect(error).toHaveBeenCalledWith('Start-up stopped before frontend-ready:', expect.any(Error));
    error.mockRestore();
    unmount();
  });

  test('"update-available" puts a notice in the status bar', async () => {
    const { ipc, el, unmount } = await startApp();
    // A payload without a version is not worth a "vundefined" notice.
    ipc.dispatch('update-available', { currentVersion: '0.1.0' });
    await new Promise((r) => setTimeout(r, 0));
    expect(el.querySelector('.status-message').textContent).toBe('VORN Hub is ready.');
    ipc.dispatch('update-available', { version: '0.2.0', currentVersion: '0.1.0' });
    await new Promise((r) => setTimeout(r, 0));
    const message = el.querySelector('.status-message');
    expect(message.textContent).toBe('Update available: v0.2.0. You can update your VORN Hub.');
    expect(message.title).toBe(message.textContent);
    // From the maker's apt repository the update comes with the system's own.
    ipc.dispatch('update-available', { version: '0.3.0', currentVersion: '0.1.0', viaSystemUpdates: true });
    await new Promise((r) => setTimeout(r, 0));
    expect(el.querySelector('.status-message').textContent).toBe(
      "Update available: v0.3.0. It comes with the system's software updates.");
    unmount();
  });

  test('an identical repeat of "update-available" adds no second notice; a different find does', async () => {
    const { ipc, useAppState, unmount } = await startApp();
    const { state } = useAppState();
    const found = { version: '0.2.0', currentVersion: '0.1.0', notes: null };
    ipc.dispatch('update-available', found);
    ipc.dispatch('update-available', { ...found });
    await new Promise((r) => setTimeout(r, 0));
    expect(state.statusMessages).toEqual(['Update available: v0.2.0. You can update your VORN Hub.', 'VORN Hub is ready.']);
    ipc.dispatch('update-available', { ...found, version: '0.3.0' });
    await new Promise((r) => setTimeout(r, 0));
    expect(state.statusMessages[0]).toBe('Update available: v0.3.0. You can update your VORN Hub.');
    expect(state.statusMessages).toHaveLength(3);
    unmount();
  });
});
