import { invoke } from './bridge.js';
import { errorText } from './apps.js';

// The database is opened once per run, the first time a page needs it: nothing else opens it,
// so a program that starts with login pays no key derivation until the user asks for settings.
// Resolves to null, or to the error text of the failed open.
let opening = null;

export function openDatabaseOnce() {
  if (!opening) {
    opening = invoke('db_open').then(
      () => null,
      (err) => errorText(err),
    );
  }
  return opening;
}
