import { describe, expect, test, vi } from 'vitest';
import { installFakeIpc, settle } from './fake-ipc.js';
import { isDevToolsKey, startDeepLinkLogging, suppressBrowserChrome } from '../src/startup.js';
import { osDisplayName } from '../src/os.js';

describe('browser chrome', () => {
  test.each([
    [{ key: 'F12' }, true],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'i', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'i', metaKey: true, altKey: true }, true],
    [{ key: 'I', metaKey: true, altKey: true }, true],
    [{ key: 'i', ctrlKey: true }, false],
    [{ key: 'i', ctrlKey: true, altKey: true }, false],
    [{ key: 'F11' }, false],
    [{ key: 'i' }, false],
  ])('%o is a developer-tools key: %s', (init, expected) => {
    expect(isDevToolsKey(new KeyboardEvent('keydown', init))).toBe(expected);
  });

  test('the context menu and developer-tools keys are cancelled, ordinary keys are not', () => {
    const doc = document.implementation.createHTMLDocument('t');
    suppressBrowserChrome(doc);
    const fire = (event) => {
      doc.body.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(fire(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))).toBe(true);
    expect(fire(new KeyboardEvent('keydown', { key: 'F12', bubbles: true, cancelable: true }))).toBe(true);
    expect(fire(new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true }))).toBe(false);
  });
});

describe('deep-link logging', () => {
  test('logs the start link and each new one', async () => {
    const ipc = installFakeIpc();
    ipc.answer('plugin:deep-link|get_current', () => ['vornhubapp://open/apps']);
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    await startDeepLinkLogging();
    ipc.dispatch('deep-link://new-url', ['vornhubapp://x']);
    expect(log.mock.calls).toEqual([
      ['Started via deep link:', ['vornhubapp://open/apps']],
      ['Deep link:', ['vornhubapp://x']],
    ]);
    log.mockRestore();
  });

  test('no start link logs nothing; a failure is a console warning', async () => {
    const ipc = installFakeIpc();
    ipc.answer('plugin:deep-link|get_current', () => null);
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await startDeepLinkLogging();
    expect(log).not.toHaveBeenCalled();
    expect(ipc.listenerCount('deep-link://new-url')).toBe(1);

    ipc.answer('plugin:deep-link|get_current', () => {
      throw new Error('deep link service down');
    });
    await startDeepLinkLogging();
    await settle(1);
    expect(warn).toHaveBeenCalledWith('Deep link init failed:', new Error('deep link service down'));
    log.mockRestore();
    warn.mockRestore();
  });
});

test.each([
  ['linux', 'Linux'],
  ['macos', 'Mac'],
  ['windows', 'Windows'],
  ['freebsd', 'freebsd'],
  ['constructor', 'constructor'],
])('the operating system %s shows as %s', (type, name) => {
  expect(osDisplayName(type)).toBe(name);
});
