const two = (n) => String(n).padStart(2, '0');

// Local time as "2025-03-09 19:05".
export function formatLocalMinute(ms) {
  const d = new Date(ms);
  return (
    `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
    `${two(d.getHours())}:${two(d.getMinutes())}`
  );
}

// A moment to the minute and a share in per cent, as the catalogue's language writes them:
// English keeps its fixed forms; the others take the language's own (day first, 24-hour clock,
// decimal comma).
export function formatMinute(ms, locale = 'en') {
  if (locale === 'en') return formatLocalMinute(ms);
  const options = { year: 'numeric', month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' };
  return new Intl.DateTimeFormat(locale, { ...options, hourCycle: 'h23' }).format(new Date(ms));
}

export function formatPercent(percent, locale = 'en') {
  if (locale === 'en') return `${percent.toFixed(2)}%`;
  const options = { style: 'percent', minimumFractionDigits: 2, maximumFractionDigits: 2 };
  return new Intl.NumberFormat(locale, options).format(percent / 100);
}
