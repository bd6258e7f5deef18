// How the Programs & Apps page words and colours an application's state (AppCard.status).
import posSvg from './assets/app-pos.svg?raw';
import officeSvg from './assets/app-office.svg?raw';
import mobileIcon from './assets/app-mobile.svg';
import { translate } from './i18n.js';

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

// How the core says an install failed (AppCard.install.error), in the page's words: the command's
// own text, or how its installer ended. `t` is the catalogue's lookup.
export function installErrorText(error, t) {
  if (!error) return null;
  if (typeof error.message === 'string') return error.message;
  if (typeof error.status === 'number') return t('apps.installerEnded', { n: error.status });
  if (typeof error.signal === 'string') return t('apps.installerStopped', { signal: error.signal });
  return null;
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
