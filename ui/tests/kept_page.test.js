import { describe, expect, test } from 'vitest';
import { nextTick } from 'vue';
import { createMemoryHistory } from 'vue-router';
import { createAppRouter } from '../src/router.js';
import { keepPage, restoreKeptPage } from '../src/keptPage.js';
import { firstSightOfUpdate, msg, useAppState } from '../src/state.js';
import { setLanguage } from '../src/i18n.js';

const flush = async () => {
  await nextTick();
  await new Promise((r) => setTimeout(r, 0));
};

describe('the page state the core keeps', () => {
  test('every change sends the whole snapshot, which a new page takes back in its own language', async () => {
    const router = createAppRouter(createMemoryHistory());
    await router.push('/');
    const sent = [];
    const stop = keepPage(router, (state) => sent.push(state));
    const { state, pushStatus, setProgress, toggleSidebar } = useAppState();
    pushStatus(msg('status.downloading'));
    setProgress('percent', 40, msg('progress.installer'));
    toggleSidebar();
    expect(firstSightOfUpdate('{"version":"0.2.0"}')).toBe(true);
    await router.push('/apps');
    await flush();
    const last = sent.at(-1);
    expect(last.route).toBe('/apps');
    expect(last.sidebarCompact).toBe(true);
    expect(last.statusMessages[0]).toEqual(msg('status.downloading'));
    expect(last.progress).toEqual({ mode: 'percent', value: 40, label: msg('progress.installer') });
    stop();

    // A fresh page: state back at its start, then the kept snapshot taken back.
    state.statusMessages.splice(0, Infinity, 'VORN Hub is ready.');
    setProgress('hidden', 0, '');
    toggleSidebar();
    setLanguage('sl');
    const replaced = [];
    restoreKeptPage(last, { history: { state: null, replaceState: (...a) => replaced.push(a) } });
    expect(replaced).toEqual([[null, '', '#/apps']]);
    expect(state.sidebarCompact).toBe(true);
    expect(state.progress.mode).toBe('percent');
    expect(state.progress.value).toBe(40);
    expect(state.statusMessages[0]).not.toBe('VORN Hub is downloading...');
    expect(state.statusMessages.length).toBe(last.statusMessages.length);
    setLanguage('en');
    expect(state.statusMessages[0]).toBe('VORN Hub is downloading...');
    // The update already told is not told again by the page loaded again.
    expect(last.seenUpdate).toBe('{"version":"0.2.0"}');
    expect(firstSightOfUpdate('{"version":"0.2.0"}')).toBe(false);
    restoreKeptPage({ seenUpdate: '{"version":"0.3.0"}' }, { history: { state: null, replaceState() {} } });
    expect(firstSightOfUpdate('{"version":"0.3.0"}')).toBe(false);
    expect(firstSightOfUpdate('{"version":"0.4.0"}')).toBe(true);
  });

  test('a malformed snapshot changes nothing', () => {
    const { state } = useAppState();
    const before = JSON.stringify(state);
    const replaced = [];
    const win = { history: { state: null, replaceState: (...a) => replaced.push(a) } };
    for (const kept of [null, 'x', { statusMessages: [1, 2] }, { progress: { mode: 'wide', value: 1, label: '' } }, { route: 'http://x/' }, { sidebarCompact: 'yes' }]) {
      restoreKeptPage(kept, win);
    }
    expect(JSON.stringify(state)).toBe(before);
    expect(replaced).toEqual([]);
  });
});
