import { currentDeepLink, listen, shared } from './bridge.js';

export async function startDeepLinkLogging() {
  try {
    const urls = await currentDeepLink();
    if (Array.isArray(urls) && urls.length > 0) console.log('Started via deep link:', urls);
    await listen(shared().events.DEEP_LINK_NEW_URL, (e) => console.log('Deep link:', e.payload));
  } catch (err) {
    console.warn('Deep link init failed:', err);
  }
}

export function isDevToolsKey(e) {
  const key = typeof e.key === 'string' ? e.key.toLowerCase() : '';
  return (
    (e.ctrlKey && e.shiftKey && key === 'i') || (e.metaKey && e.altKey && key === 'i') || e.key === 'F12'
  );
}

// This is an application window, not a browser page: no context menu, no inspector keys.
export function suppressBrowserChrome(doc = document) {
  doc.addEventListener('contextmenu', (e) => e.preventDefault());
  doc.addEventListener('keydown', (e) => {
    if (isDevToolsKey(e)) e.preventDefault();
  });
}
