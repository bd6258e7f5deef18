// What the Programs & Apps page's tests share: cards as the core sends them, and the page mounted
// with a fake bridge.
import { loadUi } from './mount.js';

export const READY = 'VORN Hub is ready.';
export const DOWNLOADING = 'VORN Hub is downloading...';

export const card = (id, name, status = {}) => ({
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
export const POS = card('vornpos', 'VORN POS', {
  installed: true,
  installed_version: '37',
  latest_version: '38',
  installed_version_number: '3.7.2',
  installed_version_label: '3.7.2',
  latest_version_number: '3.8.1',
  latest_version_label: '3.8.1',
  update_available: true,
});
export const OFFICE = card('vornoffice', 'VORN Office');

export function deferred() {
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
export async function mountPage(lists = [[POS, OFFICE]]) {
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
