import { reactive } from 'vue';

export const MAX_STATUS_MESSAGES = 8;
export const READY_MESSAGE = 'VORN Hub is ready.';

// One state for the whole interface, created when the script loads.
const state = reactive({
  sidebarCompact: false,
  user: null,
  statusMessages: [READY_MESSAGE],
  progress: { mode: 'hidden', value: 0, label: '' },
});

function pushStatus(message) {
  state.statusMessages.unshift(message);
  state.statusMessages.splice(MAX_STATUS_MESSAGES);
}

function setProgress(mode, value = 0, label = '') {
  state.progress.mode = mode;
  state.progress.value = value;
  state.progress.label = label;
}

function toggleSidebar() {
  state.sidebarCompact = !state.sidebarCompact;
}

function setUser(user) {
  state.user = user;
}

export function useAppState() {
  return { state, pushStatus, setProgress, toggleSidebar, setUser };
}
