// The only module that reaches the native side; everything else imports from here.
const ipc = () => window.__VORN_IPC__;

export const invoke = (cmd, args = {}) => ipc().invoke(cmd, args);
// Resolves to a function that removes the listener; the handler gets {event, payload}.
export const listen = (event, handler) => ipc().listen(event, handler);
export const emit = (event, payload) => ipc().emit(event, payload);

export const getVersion = () => invoke('plugin:app|version');
export const setWindowTitle = (title, label = 'main') =>
  invoke('plugin:window|set_title', { label, value: title });
export const openUrl = (url) => invoke('plugin:opener|open_url', { url });
export const openPath = (path) => invoke('plugin:opener|open_path', { path });
export const appDataDir = () => invoke('plugin:path|resolve_directory', { directory: 'AppData' });
export const joinPath = (...paths) => invoke('plugin:path|join', { paths });
export const currentDeepLink = () => invoke('plugin:deep-link|get_current');
export const httpFetch = (url, init = {}) => invoke('plugin:http|fetch', { url, ...init });
export const osType = () => window.__VORN_OS__?.type ?? 'unknown';
// Values shared with the core (event names, limits), handed over by the shell.
export const shared = () => window.__VORN_SHARED__;
