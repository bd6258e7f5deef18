import { reactive } from 'vue';
import { invoke, shared } from '../bridge.js';
import { msg, useAppState } from '../state.js';
import { createSubscription } from './subscription.js';

// Where each application's install stands in the core ({state, kind, error, revision} by id),
// for the whole life of the page, whichever page started it: a page loaded again during a
// download has no command of its own to hear that download's end from. Read once at the start,
// then followed by the core's word on every move; a word older than the one held is dropped.
export const installStates = reactive({});
const subscription = createSubscription('Install states');
// Commands of this page that still wait for their download: their own answer settles the bar.
let ownDownloads = 0;

function take(id, install) {
  if (typeof id !== 'string' || install === null || typeof install !== 'object') return;
  const held = installStates[id];
  if (held && (install.revision ?? 0) < (held.revision ?? 0)) return;
  installStates[id] = install;
}

// The status bar's download bar may have come back with the page from before it was loaded
// again; nobody here started it, so it goes once the core has no download under way.
function settleBar() {
  if (ownDownloads > 0) return;
  if (Object.values(installStates).some((s) => s.state === 'downloading')) return;
  const { state, pushStatus, setProgress } = useAppState();
  if (state.progress.mode === 'hidden') return;
  setProgress('hidden', 0, '');
  pushStatus(msg('status.ready'));
}

export async function startInstallStates() {
  const gen = subscription.begin();
  if (gen === null) return;
  await subscription.subscribe(gen, shared().events.APP_INSTALL_STATE, ({ payload }) => {
    take(payload?.id, payload?.install);
    settleBar();
  });
  try {
    const all = await invoke('apps_get_install_states');
    if (!subscription.current(gen) || all === null || typeof all !== 'object') return;
    for (const [id, install] of Object.entries(all)) take(id, install);
    settleBar();
  } catch (err) {
    console.warn('Install states unavailable:', err);
  }
}

export const stopInstallStates = () => subscription.stop();

export function ownDownloadBegan() {
  ownDownloads += 1;
}

export function ownDownloadEnded() {
  ownDownloads = Math.max(0, ownDownloads - 1);
}
