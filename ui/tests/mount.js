import { vi } from 'vitest';
import { installFakeIpc, settle } from './fake-ipc.js';

// Fresh copies of the interface's modules, so module-level state does not leak between tests.
export async function loadUi() {
  vi.resetModules();
  const ipc = installFakeIpc();
  const { createApp, nextTick } = await import('vue');
  const { createMemoryHistory } = await import('vue-router');
  const { createAppRouter } = await import('../src/router.js');
  const { createAppI18n } = await import('../src/i18n.js');
  const { useAppState } = await import('../src/state.js');

  async function mount(component, { path = '/', props } = {}) {
    const router = createAppRouter(createMemoryHistory());
    router.push(path);
    await router.isReady();
    const el = document.createElement('div');
    document.body.append(el);
    const app = createApp(component, props).use(router).use(createAppI18n());
    app.mount(el);
    await settle();
    return {
      el,
      router,
      app,
      unmount() {
        app.unmount();
        el.remove();
      },
    };
  }

  return { ipc, mount, nextTick, settle, useAppState };
}
