import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

// A stand-in for the bridge the program injects (window.__VORN_IPC__), with the same calling
// conventions: invoke rejects with Error(text), listen resolves to an unlisten function, and
// listeners receive {event, payload}.
export function installFakeIpc() {
  const calls = [];
  const commands = new Map();
  const listeners = new Map();
  const failingListens = new Set();

  const ipc = {
    calls,
    // Answer for a command: a function of args (may throw or return a promise).
    answer(cmd, fn) {
      commands.set(cmd, fn);
    },
    failListen(event) {
      failingListens.add(event);
    },
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const fn = commands.get(cmd);
      if (!fn) throw new Error(`command ${cmd} not found`);
      return fn(args);
    },
    async listen(event, handler) {
      calls.push({ cmd: 'listen', event });
      if (failingListens.has(event)) throw new Error(`cannot listen to ${event}`);
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (e) => handler(e);
      listeners.get(event).add(entry);
      return async () => {
        listeners.get(event).delete(entry);
        calls.push({ cmd: 'unlisten', event });
      };
    },
    async emit(event, payload) {
      calls.push({ cmd: 'emit', event, payload: payload ?? null });
      return null;
    },
    dispatch(event, payload) {
      for (const fn of [...(listeners.get(event) ?? [])]) fn({ event, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    names: () => calls.map((c) => (c.event ? `${c.cmd} ${c.event}` : c.cmd)),
  };
  window.__VORN_IPC__ = ipc;
  window.__VORN_OS__ = { type: 'linux' };
  window.__VORN_SHARED__ = SHARED;
  return ipc;
}

// What the shell hands the page as window.__VORN_SHARED__, read from the header it is built from
// (the tests run in ui/).
const SHARED = (() => {
  const header = readFileSync(resolve(process.cwd(), '../src/events.hpp'), 'utf8');
  const names = {};
  for (const [, name, value] of header.matchAll(/constexpr std::string_view (\w+) = "([^"]+)";/g)) {
    names[name] = value;
  }
  // Only what the shell hands over: a name left out of its table is undefined here too.
  const table = /PAGE_EVENTS\[\] = \{([^;]*)\};/.exec(header)[1];
  const events = {};
  for (const [, key, name] of table.matchAll(/\{"(\w+)", (\w+)\}/g)) events[key] = names[name];
  const maxDriftMs = Number(/MAX_DRIFT_MS = (\d+);/.exec(header)[1]);
  return Object.freeze({ events: Object.freeze(events), maxDriftMs });
})();

// Lets pending promise chains and Vue's scheduler run.
export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}
