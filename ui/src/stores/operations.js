import { reactive } from 'vue';

// A download outlives the visit that started it: the page shown now hears when one started on an
// earlier visit has got past its download, so that it shows what the core does next, and finds
// what each download last reported ({received, total} by id), so that its card shows it at once.
const watchers = new Set();
export const readings = reactive({});

export function onOperationSettled(fn) {
  watchers.add(fn);
  return () => watchers.delete(fn);
}

export function operationSettled(id) {
  for (const fn of [...watchers]) fn(id);
}
