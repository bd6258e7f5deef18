import { reactive } from 'vue';
import { invoke, shared } from '../bridge.js';
import { combinedPercent } from '../apps.js';
import { msg, useAppState } from '../state.js';
import { createSubscription } from './subscription.js';

// Where each application's install stands in the core ({state, kind, error, revision} by id),
// for the whole life of the page, whichever page started it: a page loaded again during a
// download has no command of its own to hear that download's end from. Read once at the start,
// then followed by the core's word on every move; a word older than the one held is dropped.
export const installStates = reactive({});
const subscription = createSubscription('Install states');
const reportSubscription = createSubscription('Install states: progress');
// What each download reported last ({received, total} by id), for a bar nobody here started.
const reports = new Map();
// Commands of this page that still wait for their download: their own answer settles the bar.
let ownDownloads = 0;

function take(id, install) {
  if (typeof id !== 'string' || install === null || typeof install !== 'object') return;
  const held = installStates[id];
  if (held && (install.revision ?? 0) < (held.revision ?? 0)) return;
  installStates[id] = install;
  if (install.state !== 'downloading') reports.delete(id);
}

const downloadingIds = () =>
  Object.entries(installStates)
    .filter(([, s]) => s.state === 'downloading')
    .map(([id]) => id);

// A bar that came back with the page goes on moving with the downloads it showed.
function onReport({ payload }) {
  if (typeof payload?.id !== 'string') return;
  reports.set(payload.id, { received: payload.receivedBytes, total: payload.totalBytes });
  const { state, moveProgress } = useAppState();
  if (ownDownloads > 0 || state.progress.mode === 'hidden') return;
  const percent = combinedPercent(downloadingIds().map((id) => reports.get(id) ?? { received: 0, total: null }));
  if (percent === null) moveProgress('indeterminate', 0);
  else moveProgress('percent', percent);
}

// The status bar's download bar may have come back with the page from before it was loaded
// again; nobody here started it, so it goes once the core has no download under way.
function settleBar() {
  if (ownDownloads > 0) return;
  if (downloadingIds().length > 0) return;
  const { state, pushStatus, setProgress } = useAppState();
  if (state.progress.mode === 'hidden') return;
  setProgress('hidden', 0, '');
  pushStatus(msg('status.ready'));
}

export async function startInstallStates() {
  const gen = subscription.begin();
  if (gen === null) return;
  await reportSubscription.subscribe(reportSubscription.begin(), shared().events.DOWNLOAD_PROGRESS, onReport);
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

export function stopInstallStates() {
  subscription.stop();
  reportSubscription.stop();
}

export function ownDownloadBegan() {
  ownDownloads += 1;
}

export function ownDownloadEnded() {
  ownDownloads = Math.max(0, ownDownloads - 1);
}
