// How the Programs & Apps page words and colours an application's state (AppCard.status).
import posSvg from './assets/app-pos.svg?raw';
import officeSvg from './assets/app-office.svg?raw';
import mobileIcon from './assets/app-mobile.svg';
import { translate } from './i18n.js';
import { describeError } from './errors.js';

// The desktop icons travel inside the script; the mobile one is a file of its own.
const svgUrl = (text) => `data:image/svg+xml,${encodeURIComponent(text)}`;
const posIcon = svgUrl(posSvg);
const officeIcon = svgUrl(officeSvg);
const ICONS = { vornpos: posIcon, vornoffice: officeIcon, vornmobile: mobileIcon };
export const iconFor = (id) => (Object.hasOwn(ICONS, id) ? ICONS[id] : officeIcon);

// Texts come from the current catalogue unless a component passes its own translator.
export const statusText = (status, t = translate) =>
  t(!status.installed ? 'card.notInstalled' : status.update_available ? 'card.updateAvailable' : 'card.installed');

export const statusTone = (status) => (!status.installed || status.update_available ? 'warn' : 'ok');

const filled = (text) => typeof text === 'string' && text !== '';

// side is "installed" or "latest".
export function versionText(status, side, t = translate) {
  const number = status[`${side}_version_number`];
  const label = status[`${side}_version_label`];
  if (filled(number) && filled(label)) return t('card.version', { number, label });
  if (filled(label)) return label;
  if (filled(number)) return number;
  return status[`${side}_version`] ?? '—';
}

// A rejected command carries an Error whose message is the native text; anything else is shown as text.
export const errorText = (err) =>
  err !== null && typeof err === 'object' && err.message !== undefined ? String(err.message) : String(err);

// The status bar's fill for the downloads running now, each {received, total}: the combined
// percentage while every one of them knows its total, otherwise null (the bar cannot know).
export function combinedPercent(downloads) {
  if (downloads.length === 0) return null;
  let received = 0;
  let total = 0;
  for (const d of downloads) {
    if (typeof d.total !== 'number') return null;
    received += d.received;
    total += d.total;
  }
  return total === 0 ? 100 : (100 * received) / total;
}

// How the core says an install failed (AppCard.install.error): a command's text, described like
// the command's own failure, or how its installer ended, which is ours to word. `kind` is
// "install" or "update"; `t` the catalogue's lookup. {text, details} or null.
export function describeInstallError(error, kind, t, locale) {
  if (!error) return null;
  if (typeof error.message === 'string') return describeError(kind === 'update' ? 'update' : 'install', error.message, t, locale);
  if (typeof error.status === 'number') return { text: t('apps.installerEnded', { n: error.status }), details: null };
  if (typeof error.signal === 'string') return { text: t('apps.installerStopped', { signal: error.signal }), details: null };
  return null;
}

// The English words of a failed install, as the page has always shown them.
export const installErrorText = (error, t) => describeInstallError(error, 'install', t, 'en')?.text ?? null;

// A card's error as the page keeps it: where it arose and its original, {place, original}, with
// place "installer" for the core's record of the last install ({error, kind}).
export function describeCardError(last, t, locale) {
  if (!last) return null;
  if (last.place === 'installer') return describeInstallError(last.original.error, last.original.kind, t, locale);
  return describeError(last.place, last.original, t, locale);
}

// An answer or event that left the core before the card's installer ended is older than the card
// that followed the end, whatever order they arrive in.
export const isOlderCard = (incoming, held) =>
  (incoming.install?.revision ?? 0) < (held?.install?.revision ?? 0);

// What the card's button says while the core runs its installer, or null when none runs.
export function installerRunningText(install, t) {
  if (install?.state !== 'running') return null;
  return t(install.kind === 'update' ? 'apps.updating' : 'apps.installing');
}
