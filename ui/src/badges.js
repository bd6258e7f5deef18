// A navigation badge's state as the symbol drawn and as words.
export const badgeText = (value) => (value === 'ok' ? '✓' : value === 'warn' ? '!' : '✕');
export const badgeTitle = (value) => (value === 'ok' ? 'OK' : value === 'warn' ? 'Attention' : 'Issue');
