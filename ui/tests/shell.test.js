import { describe, expect, test, vi } from 'vitest';
import { loadUi } from './mount.js';

async function mountShell(path = '/') {
  const ui = await loadUi();
  const AppShell = (await import('../src/components/AppShell.vue')).default;
  return { ...ui, ...(await ui.mount(AppShell, { path })) };
}

const rowOf = (el, key) => el.querySelector(`.nav-${key}`);
const corner = (el, key) => rowOf(el, key).querySelector('.corner-badge');
const rowBadge = (el, key) => rowOf(el, key).querySelector('.row-badge');

describe('status messages and progress', () => {
  test('nine messages keep the eight newest, newest first, and the bar shows the ninth', async () => {
    const { el, useAppState, nextTick, unmount } = await mountShell();
    const { state, pushStatus } = useAppState();
    expect(el.querySelector('.status-message').textContent).toBe('VORN Hub is ready.');
    for (let i = 1; i <= 9; i++) pushStatus(`message ${i}`);
    await nextTick();
    expect(state.statusMessages).toEqual([9, 8, 7, 6, 5, 4, 3, 2].map((i) => `message ${i}`));
    const shown = el.querySelector('.status-message');
    expect(shown.textContent).toBe('message 9');
    expect(shown.title).toBe('message 9');
    unmount();
  });

  test.each([
    ['percent', 150, '100%'],
    ['percent', -5, '0%'],
    ['percent', 42.5, '42.5%'],
  ])('setProgress(%s, %s) fills %s of the track', async (mode, value, width) => {
    const { el, useAppState, nextTick, unmount } = await mountShell();
    useAppState().setProgress(mode, value, 'Downloading');
    await nextTick();
    expect(el.querySelector('.progress-label').textContent).toBe('Downloading');
    expect(el.querySelector('.progress-fill').style.width).toBe(width);
    unmount();
  });

  test('indeterminate slides, hidden draws nothing, defaults are 0 and no label', async () => {
    const { el, useAppState, nextTick, unmount } = await mountShell();
    const { state, setProgress } = useAppState();
    expect(el.querySelector('.progress')).toBeNull();
    setProgress('indeterminate');
    await nextTick();
    expect(state.progress).toEqual({ mode: 'indeterminate', value: 0, label: '' });
    expect(el.querySelector('.progress-slider')).not.toBeNull();
    expect(el.querySelector('.progress-fill')).toBeNull();
    expect(el.querySelector('.progress-label')).toBeNull();
    setProgress('hidden');
    await nextTick();
    expect(el.querySelector('.progress')).toBeNull();
    unmount();
  });
});

describe('navigation badges', () => {
  test('a partial payload changes only its keys and null removes a badge', async () => {
    const { el, ipc, nextTick, unmount } = await mountShell();
    ipc.dispatch('nav-badges', { start: 'ok', account: null, data: 'warn', apps: 'ok', other: null, settings: 'ok' });
    await nextTick();
    ipc.dispatch('nav-badges', { data: 'ok', apps: null });
    await nextTick();
    expect(corner(el, 'start').className).toContain('badge-ok');
    expect(corner(el, 'data').className).toContain('badge-ok');
    expect(corner(el, 'settings').className).toContain('badge-ok');
    for (const key of ['account', 'apps', 'other']) {
      expect(corner(el, key)).toBeNull();
      expect(rowBadge(el, key)).toBeNull();
    }
    unmount();
  });

  test.each([
    ['ok', '✓', 'OK'],
    ['warn', '!', 'Attention'],
    ['bad', '✕', 'Issue'],
    ['strange', '✕', 'Issue'],
  ])('value %s shows %s with the tooltip %s in both places', async (value, text, title) => {
    const { el, ipc, nextTick, unmount } = await mountShell();
    ipc.dispatch('nav-badges', { other: value });
    await nextTick();
    for (const badge of [corner(el, 'other'), rowBadge(el, 'other')]) {
      expect(badge.textContent).toBe(text);
      expect(badge.title).toBe(title);
      expect(badge.classList.contains(`badge-${value}`)).toBe(true);
    }
    expect(corner(el, 'other').getAttribute('aria-hidden')).toBe('true');
    unmount();
  });

  test('compact mode keeps the corner badges and hides labels and row badges', async () => {
    const { el, ipc, useAppState, nextTick, unmount } = await mountShell();
    ipc.dispatch('nav-badges', { start: 'warn', apps: 'bad' });
    useAppState().toggleSidebar();
    await nextTick();
    expect(el.querySelector('.sidebar').classList.contains('compact')).toBe(true);
    expect(corner(el, 'start').textContent).toBe('!');
    expect(corner(el, 'apps').textContent).toBe('✕');
    expect(el.querySelectorAll('.row-badge')).toHaveLength(0);
    expect(el.querySelectorAll('.nav-label, .nav-subtitle')).toHaveLength(0);
    el.querySelector('.sidebar-toggle').click();
    await nextTick();
    expect(el.querySelectorAll('.row-badge')).toHaveLength(2);
    unmount();
  });

  // The badges are drawn as symbols hidden from assistive technology; the link's description
  // carries them in words, with the subtitle while it is on screen.
  test('a link is described by its subtitle and its badge in words, in both sidebar widths', async () => {
    const { el, ipc, useAppState, nextTick, unmount } = await mountShell();
    ipc.dispatch('nav-badges', { start: 'warn' });
    await nextTick();
    const description = (key) =>
      (rowOf(el, key).getAttribute('aria-describedby') ?? '')
        .split(' ')
        .filter(Boolean)
        .map((id) => document.getElementById(id).textContent);
    expect(description('start')).toEqual(['Overview', 'Attention']);
    expect(description('account')).toEqual(['Login & account']);
    useAppState().toggleSidebar();
    await nextTick();
    expect(description('start')).toEqual(['Attention']);
    expect(description('account')).toEqual([]);
    unmount();
  });

  test('unmounting stops listening; a failed subscription leaves the sidebar without badges', async () => {
    const first = await mountShell();
    expect(first.ipc.listenerCount('nav-badges')).toBe(1);
    first.unmount();
    await first.settle();
    expect(first.ipc.listenerCount('nav-badges')).toBe(0);

    const ui = await loadUi();
    ui.ipc.failListen('nav-badges');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const AppShell = (await import('../src/components/AppShell.vue')).default;
    const { el, unmount } = await ui.mount(AppShell);
    expect(el.querySelectorAll('.nav-link')).toHaveLength(6);
    expect(el.querySelectorAll('.badge')).toHaveLength(0);
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
    unmount();
  });
});

describe('sidebar and routes', () => {
  test('six entries with icon letters, labels and English subtitles; the current one is highlighted', async () => {
    const { el, unmount } = await mountShell('/apps');
    const rows = [...el.querySelectorAll('.nav-link')].map((a) => [
      a.getAttribute('href'),
      a.querySelector('.nav-letter').textContent,
      a.querySelector('.nav-label').textContent,
      a.querySelector('.nav-subtitle').textContent,
    ]);
    expect(rows).toEqual([
      ['/start', 'S', 'Start', 'Overview'],
      ['/account', 'K', 'Key Account', 'Login & account'],
      ['/data', 'Y', 'Your Data', 'Backups & storage'],
      ['/apps', 'P', 'Programs & Apps', 'Install & update'],
      ['/other', 'O', 'Other Stuff', 'Licenses & status'],
      ['/settings', 'S', 'Settings', 'Preferences'],
    ]);
    expect([...el.querySelectorAll('.router-link-active')].map((a) => a.getAttribute('href'))).toEqual(['/apps']);
    expect(el.querySelector('.maker-logo').alt).toBe('VORN POS');
    unmount();
  });

  test('an unknown path leaves the page area empty on the default background', async () => {
    const { el, router, settle, unmount } = await mountShell('/account');
    expect(el.querySelector('.app-shell').classList.contains('bg-shifted')).toBe(true);
    await router.push('/nowhere');
    await settle();
    expect(el.querySelector('.page-area').children).toHaveLength(0);
    expect(el.querySelector('.app-shell').classList.contains('bg-default')).toBe(true);
    expect(el.querySelector('.title-bar')).not.toBeNull();
    expect(el.querySelector('.status-bar')).not.toBeNull();
    unmount();
  });
});

describe('title bar', () => {
  test('buttons and links carry their texts and tooltips, in document order', async () => {
    const { el, unmount } = await mountShell();
    const toggle = el.querySelector('.sidebar-toggle');
    const log = el.querySelector('.log-button');
    expect([toggle.textContent, toggle.title, toggle.tabIndex]).toEqual([' ☰ ', 'Toggle sidebar', 0]);
    expect([log.textContent, log.title, log.tabIndex]).toEqual([' 🧾 ', 'Open log file', 0]);
    const links = [...el.querySelectorAll('.tb-links [role="link"]')];
    expect(links.map((a) => a.tabIndex)).toEqual([0, 0, 0]);
    expect(links.map((a) => a.textContent)).toEqual(links.map((a) => new URL(a.dataset.url).host));
    expect(el.querySelector('.tb-links').title).toBe('Visit our web sites for more info');
    unmount();
  });

  test('a failed log open is not reported to the user', async () => {
    const { el, ipc, settle, useAppState, unmount } = await mountShell();
    ipc.answer('plugin:path|resolve_directory', () => '/home/ana/.local/share/com.vornpos.hub');
    ipc.answer('plugin:path|join', ({ paths }) => paths.join('/'));
    ipc.answer('plugin:opener|open_path', () => {
      throw new Error('no default application');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    el.querySelector('.log-button').click();
    await settle();
    expect(ipc.calls.find((c) => c.cmd === 'plugin:opener|open_path').args).toEqual({
      path: '/home/ana/.local/share/com.vornpos.hub/vornhub.log',
    });
    expect(useAppState().state.statusMessages).toEqual(['VORN Hub is ready.']);
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
    unmount();
  });
});

describe('route change', () => {
  const focusedText = () => [document.activeElement.tagName, document.activeElement.textContent];

  test('focus moves to the new page heading and the title names the page', async () => {
    const { el, router, settle, unmount } = await mountShell('/');
    expect(document.title).toBe('Welcome — VORN Hub');
    rowOf(el, 'account').focus();
    await router.push('/account');
    await settle();
    expect(focusedText()).toEqual(['H1', 'Key Account']);
    expect(document.title).toBe('Key Account — VORN Hub');

    // The same route again is no navigation: focus stays where the user put it.
    rowOf(el, 'account').focus();
    await router.push('/account');
    await settle();
    expect(document.activeElement).toBe(rowOf(el, 'account'));

    await router.push('/other');
    await settle();
    expect(focusedText()).toEqual(['H1', 'Other stuff']);
    expect(document.title).toBe('Other Stuff — VORN Hub');

    await router.push('/nowhere');
    await settle();
    expect(document.title).toBe('VORN Hub');
    unmount();
  });
});
