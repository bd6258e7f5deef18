import { listen } from '../bridge.js';

// Unsubscribing only tells the core to stop sending; its failure changes nothing here.
export function release(off, what) {
  const warn = (err) => console.warn(`${what}: unsubscribe failed:`, err);
  try {
    Promise.resolve(off()).catch(warn);
  } catch (err) {
    warn(err);
  }
}

// Start/stop bookkeeping shared by the module-level stores. A stop (or a new start) that lands
// while a subscription is still being set up must not leave that subscription behind.
export function createSubscription(name) {
  let started = false;
  let unlisten = null;
  let generation = 0;

  return {
    get started() {
      return started;
    },
    // Returns the generation of this start, or null when the store was already started.
    begin() {
      if (started) return null;
      started = true;
      return ++generation;
    },
    current: (gen) => started && gen === generation,
    async subscribe(gen, event, handler) {
      let off;
      try {
        off = await listen(event, handler);
      } catch (err) {
        console.warn(`${name}: cannot subscribe to ${event}:`, err);
        return;
      }
      if (started && gen === generation) unlisten = off;
      else release(off, name);
    },
    stop() {
      started = false;
      generation++;
      const off = unlisten;
      unlisten = null;
      if (off) release(off, name);
    },
  };
}

// What every store shows its users: its read-only values, start, stop and whether it runs.
export function storeFace(subscription, start, values) {
  return {
    ...values,
    start,
    stop: () => subscription.stop(),
    get started() {
      return subscription.started;
    },
  };
}
