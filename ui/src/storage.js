import { invoke } from './bridge.js';
import { errorText } from './apps.js';

// The database is opened the first time a page needs it: nothing else opens it, so a program
// that starts with login pays no key derivation until the user asks for settings. Only a
// successful open is kept: a dismissed prompt or a keyring that comes up later must not leave
// the database closed for the rest of the run. Callers during an open share it, so two opens
// never run at once. Resolves to null, or to the error text of the failed open.
let opening = null;

export function ensureDatabaseOpen() {
  if (!opening) {
    opening = invoke('db_open').then(
      () => null,
      (err) => {
        opening = null;
        return errorText(err);
      },
    );
  }
  return opening;
}
