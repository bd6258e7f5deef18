const two = (n) => String(n).padStart(2, '0');

// Local time as "2025-03-09 19:05".
export function formatLocalMinute(ms) {
  const d = new Date(ms);
  return (
    `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
    `${two(d.getHours())}:${two(d.getMinutes())}`
  );
}
