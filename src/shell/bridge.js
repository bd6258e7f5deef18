// Placed in the page before its own scripts: the one way from the page to the native core.
(() => {
  if (window.__VORN_IPC__) return;
  const listeners = new Map(); // event name -> Map(id -> handler)
  let nextId = 1;

  // The native handler is not in this script world: only the shell's own world of the top frame
  // holds it, so no other frame can post to it. Calls reach it as events on this document (which
  // no other origin can dispatch) and come back the same way, matched by call id.
  const calls = new Map(); // call id -> {resolve, reject}
  let nextCall = 1;
  document.addEventListener('vorn-ipc-reply', (e) => {
    if (typeof e.detail !== 'string') return;
    const reply = JSON.parse(e.detail);
    const call = calls.get(reply.id);
    if (!call) return;
    calls.delete(reply.id);
    // Requests leave and replies arrive as JSON text: WebKit passes an object between the page
    // and the core as an unordered dictionary, and the order of object keys is part of the data.
    if (reply.error !== undefined) call.reject(new Error(reply.error));
    else call.resolve(JSON.parse(reply.text));
  });
  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = nextCall++;
      const detail = JSON.stringify({ id, cmd, args: args ?? {} });
      calls.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent('vorn-ipc-request', { detail }));
    });

  const unlistenLocal = (event, id) => {
    const forEvent = listeners.get(event);
    if (forEvent) forEvent.delete(id);
  };

  const ipc = {
    invoke,
    // Resolves to a function that removes the listener.
    async listen(event, callback) {
      await invoke('plugin:event|listen', { event });
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, callback);
      return () => {
        unlistenLocal(event, id);
        return invoke('plugin:event|unlisten', { event, id });
      };
    },
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload: payload ?? null }),
    dispatch(event, payload) {
      const forEvent = listeners.get(event);
      if (!forEvent) return;
      for (const callback of [...forEvent.values()]) {
        try {
          callback({ event, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  Object.defineProperty(window, '__VORN_IPC__', { value: Object.freeze(ipc) });
})();
