import { invoke } from './bridge.js';
import { errorText } from './apps.js';
import { errorKind } from './errors.js';

// The database is opened the first time a page needs it: nothing else opens it, so a program
// that starts with login pays no key derivation until the user asks for settings. Only a
// successful open is kept: a keyring that comes up later must not leave the database closed for
// the rest of the run, so a failed open is tried again at the next show. A prompt the user
// dismissed is the exception: it is not raised again until the user asks for it (`retry`).
// Callers during an open share it, so two opens never run at once. Resolves to null, or to the
// error text of the failed open.
let opening = null;
let opened = false;
let dismissed = null;

export const databaseOpened = () => opened;

export function ensureDatabaseOpen({ retry = false } = {}) {
  if (!opening && dismissed !== null && !retry) return Promise.resolve(dismissed);
  if (!opening) {
    opening = invoke('db_open').then(
      () => {
        opened = true;
        dismissed = null;
        return null;
      },
      (err) => {
        opening = null;
        const text = errorText(err);
        dismissed = errorKind('settingsOpen', text) === 'keyringDismissed' ? text : null;
        return text;
      },
    );
  }
  return opening;
}
