// A navigation badge's state as the symbol drawn and as words.
export const badgeText = (value) => (value === 'ok' ? '✓' : value === 'warn' ? '!' : '✕');
// The catalogue key of the badge's meaning.
export const badgeTitle = (value) => (value === 'ok' ? 'badge.ok' : value === 'warn' ? 'badge.warn' : 'badge.issue');
