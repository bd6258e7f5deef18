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
const sources = { statusMessages: [msg('status.ready')], progressLabel: '' };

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

export function useAppState() {
  return { state, pushStatus, setProgress, toggleSidebar, setUser };
}
