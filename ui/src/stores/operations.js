// A download outlives the visit that started it: the page shown now hears when one started on an
// earlier visit has got past its download, so that it shows what the core does next.
const watchers = new Set();

export function onOperationSettled(fn) {
  watchers.add(fn);
  return () => watchers.delete(fn);
}

export function operationSettled(id) {
  for (const fn of [...watchers]) fn(id);
}
