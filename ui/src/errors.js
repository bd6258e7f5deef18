// How an error reaches the user: a sentence of the catalogue that says what happened and what to
// do, chosen by where the error arose (which command, which card state); the original text goes
// behind "Details". Where the page has always shown a command's own English text, English keeps
// showing it. Texts are recognised by the kind of failure they name, not by whole sentences, and
// each place has a sentence of its own for anything not recognised, so a new error text from the
// core still lands on a sound sentence.

// The kinds of failure the core's texts name, by the words every such text carries.
const KINDS = [
  ['cancelled', /\bcancel/i],
  ['busy', /already being installed/i],
  ['notInstalled', /is not installed/i],
  ['notNewer', /not newer than/i],
  ['signature', /\bsign(ed|ature)\b|minisign|trusted comment/i],
  ['policy', /\bpolic(y|ies)\b/i],
  ['diskFull', /no space left|ENOSPC|disk (is )?full/i],
  ['keyringDismissed', /dismissed/i],
  ['notOpened', /not opened/i],
  ['network', /fetch failed|download failed|leaves HTTPS|proxy|timed? ?out|resolve|connect|TLS|certificate|HTTP( status)? \d{3}|network/i],
];

// Per place: the sentence for anything unrecognised, the kinds that have a sentence of their own
// there, and whether the English page shows the command's own text.
const PLACES = {
  install: { fallback: 'install', kinds: ['cancelled', 'busy', 'signature', 'diskFull', 'network'], ownText: true },
  update: {
    fallback: 'update',
    kinds: ['cancelled', 'busy', 'notInstalled', 'notNewer', 'signature', 'diskFull', 'network'],
    ownText: true,
  },
  load: { fallback: 'load', kinds: ['network'], ownText: true },
  cancel: { fallback: 'cancel', kinds: [], ownText: true },
  settingsOpen: { fallback: 'open', kinds: ['keyringDismissed'], ownText: false },
  settingsWrite: { fallback: 'save', kinds: ['notOpened', 'policy', 'diskFull'], ownText: true },
};

// English texts longer than this are cut on a card's one line, so they get "Details" too.
export const LONG_TEXT = 48;

export function errorKind(place, original) {
  const { kinds } = PLACES[place];
  for (const [kind, pattern] of KINDS) {
    if (kinds.includes(kind) && pattern.test(original)) return kind;
  }
  return null;
}

// {key, text, details, kind}: the catalogue key of the sentence (null when the original is
// shown), the sentence to show, the original behind "Details" (null when it is the text shown
// and short enough to read whole).
export function describeError(place, original, t, locale) {
  const entry = PLACES[place];
  const text = String(original ?? '');
  const kind = errorKind(place, text);
  if (locale === 'en' && entry.ownText) {
    return { key: null, text, details: text.length > LONG_TEXT ? text : null, kind };
  }
  const key = `errors.${kind ?? entry.fallback}`;
  return { key, text: t(key), details: text === '' ? null : text, kind };
}

// The core's record of how an install ended (AppCard.install.error): the installer's exit or
// signal is ours to word in every language; a command's text is described like the command's.
export function describeInstallError(error, kind, t, locale) {
  if (!error) return null;
  if (typeof error.message === 'string') return describeError(kind === 'update' ? 'update' : 'install', error.message, t, locale);
  const english = (key, params) => t(key, params, { locale: 'en' });
  if (typeof error.status === 'number') {
    const params = { n: error.status };
    return { key: 'apps.installerEnded', text: t('apps.installerEnded', params), details: locale === 'en' ? null : english('apps.installerEnded', params), kind: 'installer' };
  }
  if (typeof error.signal === 'string') {
    const params = { signal: error.signal };
    return { key: 'apps.installerStopped', text: t('apps.installerStopped', params), details: locale === 'en' ? null : english('apps.installerStopped', params), kind: 'installer' };
  }
  return null;
}
