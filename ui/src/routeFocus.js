import { nextTick, onUnmounted } from 'vue';
import { START_LOCATION, useRouter } from 'vue-router';
import { translate } from './i18n.js';

const APP_NAME = 'VORN Hub';

export const pageTitle = (route) =>
  route.meta?.title ? `${translate(route.meta.title)} — ${APP_NAME}` : APP_NAME;

// After a navigation the document title names the new page and focus goes to its heading, so a
// screen reader announces where the user now is and Tab continues inside the page. The first page
// keeps focus where the document starts.
export function useRouteFocus(pageArea) {
  const router = useRouter();
  const stop = router.afterEach(async (to, from, failure) => {
    if (failure) return;
    document.title = pageTitle(to);
    if (from === START_LOCATION || to.fullPath === from.fullPath) return;
    await nextTick();
    pageArea.value?.querySelector('h1')?.focus();
  });
  onUnmounted(stop);
}
