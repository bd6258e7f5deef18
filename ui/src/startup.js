import { currentDeepLink, invoke, listen, shared } from './bridge.js';

// The language chosen on the Settings page, from the core's plain copy of it: read before the
// first text is drawn and without the database, which stays closed until a page needs it.
export async function storedLanguage() {
  try {
    const language = await invoke('get_ui_language');
    return typeof language === 'string' ? language : 'en';
  } catch (err) {
    console.warn('Stored language unavailable:', err);
    return 'en';
  }
}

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
