import { reactive, readonly } from 'vue';
import { invoke, shared } from '../bridge.js';
import { createSubscription, storeFace } from './subscription.js';

// Mirrors the native connection monitor; one instance for every user of it.
const values = reactive({
  state: 'checking',
  httpStatus: null,
  checkedAtMs: null,
  serverTimeMs: null,
  driftMs: null,
});
const subscription = createSubscription('Connection store');

function apply(payload) {
  if (payload === null || typeof payload !== 'object') return;
  values.state = payload.state;
  values.httpStatus = payload.httpStatus ?? null;
  values.checkedAtMs = payload.checkedAtMs ?? null;
  values.serverTimeMs = payload.serverTimeMs ?? null;
  values.driftMs = payload.driftMs ?? null;
}

async function start() {
  const gen = subscription.begin();
  if (gen === null) return;
  try {
    const payload = await invoke('get_connection_status');
    if (subscription.current(gen)) apply(payload);
  } catch {
    // Stays as it was until the first event.
  }
  if (!subscription.current(gen)) return;
  await subscription.subscribe(gen, shared().events.CONNECTION_STATUS, (e) => apply(e.payload));
}

const store = storeFace(subscription, start, { connection: readonly(values) });

export const useConnectionStore = () => store;
