import { ref, readonly } from 'vue';
import { invoke, shared } from '../bridge.js';
import { createSubscription, storeFace } from './subscription.js';

// Mirrors the native disk monitor: the last DiskPayload, or null. Subscribes first and fetches
// second, so nothing measured in between is missed.
const disk = ref(null);
const subscription = createSubscription('Disk store');
// Counts events, so a fetch answer that comes back after a newer event is not applied over it.
let events = 0;

function onEvent(payload) {
  events++;
  disk.value = payload ?? null;
}

// A failing command is not caught here: the caller sees the error, the value stays as it was.
async function fetchStatus() {
  const seen = events;
  const payload = await invoke('get_disk_status');
  if (events === seen) disk.value = payload ?? null;
}

async function start() {
  const gen = subscription.begin();
  if (gen === null) return;
  await subscription.subscribe(gen, shared().events.DISK_SPACE, (e) => onEvent(e.payload));
  if (!subscription.current(gen)) return;
  await fetchStatus();
}

const store = storeFace(subscription, start, { disk: readonly(disk), init: fetchStatus });

export const useDiskStore = () => store;
