// Placed in the page before its own scripts: the one way from the page to the native core.
(() => {
  if (window.__VORN_IPC__) return;
  const handler = window.webkit.messageHandlers.vorn;
  const listeners = new Map(); // event name -> Map(id -> handler)
  let nextId = 1;

  // Requests leave and replies arrive as JSON text: WebKit passes an object between the page and
  // the core as an unordered dictionary, and the order of object keys is part of the data.
  const invoke = (cmd, args) =>
    handler.postMessage(JSON.stringify({ cmd, args: args ?? {} })).then((text) => JSON.parse(text));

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
