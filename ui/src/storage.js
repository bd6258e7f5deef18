import { ref } from 'vue';
import { invoke } from './bridge.js';
import { errorText } from './apps.js';
import { errorKind } from './errors.js';

// The database is opened the first time a page needs it: nothing else opens it, so a program
// that starts with login pays no key derivation until the user asks for settings. Only a
// successful open is kept: a keyring that comes up later must not leave the database closed for
// the rest of the run, so a failed open is tried again at the next show. A prompt the user
// dismissed is the exception: it is not raised again until the user asks for it (`retry`), also
// by a page loaded again, since that memory is kept with the page's state (keptPage.js).
// Callers during an open share it, so two opens never run at once. Resolves to null, or to the
// error text of the failed open.
let opening = null;
let opened = false;
const dismissed = ref(null);

export const databaseOpened = () => opened;
// The error text of the dismissed open, or null; what a page loaded again takes back.
export const dismissedOpen = () => dismissed.value;
export function restoreDismissedOpen(text) {
  if (typeof text === 'string' && text !== '') dismissed.value = text;
}

export function ensureDatabaseOpen({ retry = false } = {}) {
  if (!opening && dismissed.value !== null && !retry) return Promise.resolve(dismissed.value);
  if (!opening) {
    opening = invoke('db_open').then(
      () => {
        opened = true;
        dismissed.value = null;
        return null;
      },
      (err) => {
        opening = null;
        const text = errorText(err);
        dismissed.value = errorKind('settingsOpen', text) === 'keyringDismissed' ? text : null;
        return text;
      },
    );
  }
  return opening;
}
