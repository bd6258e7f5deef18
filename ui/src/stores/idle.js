import { reactive, readonly } from 'vue';
import { shared } from '../bridge.js';
import { createSubscription, storeFace } from './subscription.js';

// Mirrors the native idle monitor. There is nothing to fetch: values wait for the first event.
const values = reactive({
  idleMs: 0,
  isIdle: false,
  thresholdMs: 60000,
});
const subscription = createSubscription('Idle store');

function apply(payload) {
  if (payload === null || typeof payload !== 'object') return;
  values.idleMs = payload.idleMs;
  values.isIdle = payload.isIdle;
  values.thresholdMs = payload.thresholdMs;
}

async function start() {
  const gen = subscription.begin();
  if (gen === null) return;
  await subscription.subscribe(gen, shared().events.USER_IDLE, (e) => apply(e.payload));
}

const store = storeFace(subscription, start, { idle: readonly(values) });

export const useIdleStore = () => store;
