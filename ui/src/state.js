import { reactive, watch } from 'vue';
import { locale, translate } from './i18n.js';

export const MAX_STATUS_MESSAGES = 8;
export const READY_MESSAGE = 'VORN Hub is ready.';

// A text named by its catalogue key, so that it can be written again in another language.
export const msg = (key, params = {}) => ({ key, params });
const isMsg = (m) => m !== null && typeof m === 'object' && typeof m.key === 'string';
const render = (m) => (isMsg(m) ? translate(m.key, m.params) : m);

// One state for the whole interface, created when the script loads. Status lines and the
// progress label are kept as shown text; `sources` remembers the keys behind them.
const state = reactive({
  sidebarCompact: false,
  user: null,
  statusMessages: [render(msg('status.ready'))],
  progress: { mode: 'hidden', value: 0, label: '' },
});
// `seenUpdate` is the last update find told (its payload as JSON text): the same find twice is
// one notice, also across a page loaded again.
const sources = reactive({ statusMessages: [msg('status.ready')], progressLabel: '', seenUpdate: null });

// True the first time a find is seen; later the same find is not news.
export function firstSightOfUpdate(text) {
  if (text === sources.seenUpdate) return false;
  sources.seenUpdate = text;
  return true;
}

// A status line is either plain text or msg(key, params).
function pushStatus(message) {
  state.statusMessages.unshift(render(message));
  sources.statusMessages.unshift(message);
  state.statusMessages.splice(MAX_STATUS_MESSAGES);
  sources.statusMessages.splice(MAX_STATUS_MESSAGES);
}

function setProgress(mode, value = 0, label = '') {
  state.progress.mode = mode;
  state.progress.value = value;
  state.progress.label = render(label);
  sources.progressLabel = label;
}

// The bar moves under the label it has.
const moveProgress = (mode, value) => setProgress(mode, value, sources.progressLabel);

// The lines already shown change language with everything else.
watch(
  locale,
  () => {
    state.statusMessages.splice(0, Infinity, ...sources.statusMessages.map(render));
    state.progress.label = render(sources.progressLabel);
  },
  { flush: 'sync' },
);

function toggleSidebar() {
  state.sidebarCompact = !state.sidebarCompact;
}

function setUser(user) {
  state.user = user;
}

// What of this state only the page holds, as plain data: the core keeps it while the page's
// process comes and goes (keptPage.js). Status lines and the label keep their keys, so a page
// started again in another language says them in it.
export function pageSnapshot() {
  return JSON.parse(
    JSON.stringify({
      statusMessages: sources.statusMessages,
      progress: { mode: state.progress.mode, value: state.progress.value, label: sources.progressLabel },
      sidebarCompact: state.sidebarCompact,
      seenUpdate: sources.seenUpdate,
    }),
  );
}

const isLine = (m) => typeof m === 'string' || isMsg(m);

// Takes back a snapshot the core kept; anything malformed is left at its initial value.
export function restorePage(kept) {
  if (kept === null || typeof kept !== 'object') return;
  if (Array.isArray(kept.statusMessages) && kept.statusMessages.every(isLine)) {
    const lines = kept.statusMessages.slice(0, MAX_STATUS_MESSAGES);
    sources.statusMessages.splice(0, Infinity, ...lines);
    state.statusMessages.splice(0, Infinity, ...lines.map(render));
  }
  const p = kept.progress;
  if (p && ['hidden', 'percent', 'indeterminate'].includes(p.mode) && typeof p.value === 'number' && isLine(p.label)) {
    setProgress(p.mode, p.value, p.label);
  }
  if (typeof kept.sidebarCompact === 'boolean') state.sidebarCompact = kept.sidebarCompact;
  if (typeof kept.seenUpdate === 'string') sources.seenUpdate = kept.seenUpdate;
}

export function useAppState() {
  return { state, pushStatus, setProgress, moveProgress, toggleSidebar, setUser };
}
