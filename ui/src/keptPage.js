import { watch } from 'vue';
import { invoke } from './bridge.js';
import { pageSnapshot, restorePage } from './state.js';
import { dismissedOpen, restoreDismissedOpen } from './storage.js';

// The page's process may end (ended while the window is hidden, or on its own) and the core
// loads the page again: what only the page holds is kept in the core, all of it under one rule.
// The whole snapshot (route, shared state, a keyring prompt the user dismissed) goes to the core
// whenever any part of it changes, and comes back when the page starts.

export async function keptPage() {
  try {
    const kept = await invoke('page_state_get');
    return kept !== null && typeof kept === 'object' ? kept : null;
  } catch (err) {
    console.warn('Kept page state unavailable:', err);
    return null;
  }
}

// Before the router is made, so the first frame is already on the kept route.
export function restoreKeptPage(kept, win = globalThis.window) {
  restorePage(kept);
  restoreDismissedOpen(kept?.keyringDismissed);
  const route = kept?.route;
  if (typeof route === 'string' && route.startsWith('/') && win?.history) {
    win.history.replaceState(win.history.state, '', `#${route}`);
  }
}

export const snapshotWith = (router) => ({
  route: router.currentRoute.value.fullPath,
  ...pageSnapshot(),
  keyringDismissed: dismissedOpen(),
});

export function keepPage(router, send = (state) => invoke('page_state_keep', { state })) {
  return watch(
    () => JSON.stringify(snapshotWith(router)),
    (text) => Promise.resolve(send(JSON.parse(text))).catch((err) => console.warn('Page state not kept:', err)),
  );
}
