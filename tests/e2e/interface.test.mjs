// The interface in the real program: frame, navigation, title-bar buttons and the suppressed
// browser chrome.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { makeUserDirs, pingWindow, startProgram, TITLE, visibleWindows, waitFor } from './lib/program.mjs';
import { installRecorders } from './lib/recorders.mjs';

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8' });

// Top-level windows the X server would draw: the main window, and any menu or inspector.
function viewableWindows() {
  const ids = x('xwininfo', '-root', '-children')
    .split('\n')
    .map((line) => line.match(/^\s+(0x[0-9a-f]+)/))
    .filter(Boolean)
    .map((m) => m[1]);
  return ids.filter((id) => /Map State: IsViewable/.test(x('xwininfo', '-id', id))).sort();
}

const ROUTES = [
  ['/', null, 'Welcome to your VORN Hub', 'default'],
  ['/start', 'Start', 'Start with the Overview', 'default'],
  ['/account', 'Key Account', 'Key Account', 'shifted'],
  ['/data', 'Your Data', 'Your Data', 'shifted'],
  ['/apps', 'Programs & Apps', 'Programs & Apps', 'shifted'],
  ['/other', 'Other Stuff', 'Other stuff', 'shifted'],
  ['/settings', 'Settings', 'Settings & Preferences', 'default'],
];

const PLACEHOLDER_TEXT = {
  '/': 'the place to review and manage VORN POS things on this Linux.',
  '/start': 'info about the VORN POS System and this Linux machine.',
  '/account': 'login to your VORN Account to unlock the full functionality of the VORN Hub.',
  '/data': 'review and manage your data here.',
  '/apps': 'VORN POS suite, precisely crafted and tailored for your Linux.',
  '/other': 'a place for some other relevant things.',
  '/settings': 'Control and customize the VORNHub experience on this Linux.',
};

describe('interface', () => {
  let program;
  let driver;
  let recorders;
  let windowId;

  const frame = () =>
    driver.executeScript(`
      const shell = document.querySelector('.app-shell');
      const area = document.querySelector('.page-area');
      const bg = getComputedStyle(document.querySelector('.bg-layer'));
      return {
        hash: location.hash,
        classes: shell ? [...shell.classList] : [],
        heading: area.querySelector('h1')?.textContent ?? null,
        text: area.querySelector('p')?.textContent ?? null,
        children: area.children.length,
        transform: bg.transform,
        transition: bg.transitionDuration,
      };`);

  const goTo = async (path) => {
    await driver.executeScript('location.hash = arguments[0]', `#${path}`);
    await waitFor(async () => (await frame()).hash === `#${path}`, { what: `route ${path}` });
  };

  before(async () => {
    const dirs = makeUserDirs();
    recorders = installRecorders(dirs);
    program = await startProgram({ dirs });
    driver = program.driver;
    [windowId] = await waitFor(
      () => {
        const ids = visibleWindows();
        return ids.length === 1 && ids;
      },
      { timeout: 20000, what: 'the window to be shown' },
    );
  });

  after(async () => {
    await program?.stop();
  });

  test('the window is shown with the title the interface set, on the Welcome route', async () => {
    assert.deepEqual(await program.invoke('plugin:window|title', { label: 'main' }), { ok: true, value: TITLE });
    assert.equal(await driver.executeScript('return document.visibilityState'), 'visible');
    const shown = await frame();
    assert.equal(shown.hash, '#/');
    assert.equal(shown.heading, 'Welcome to your VORN Hub');
  });

  test('every route shows its heading on its background', async () => {
    for (const [path, label, heading, bg] of ROUTES) {
      if (label) {
        const link = await driver.findElement({ xpath: `//nav//a[.//span[@class="nav-label" and text()="${label}"]]` });
        await link.click();
      } else {
        await goTo(path);
      }
      const shown = await waitFor(
        async () => {
          const f = await frame();
          return f.hash === `#${path}` && f.heading === heading && f;
        },
        { what: `the page of ${path}` },
      );
      assert.ok(shown.classes.includes(`bg-${bg}`), `${path}: ${shown.classes}`);
      assert.equal(shown.classes.filter((c) => c.startsWith('bg-')).length, 1, path);
      assert.equal(shown.text, PLACEHOLDER_TEXT[path] ?? null, path);
      assert.match(shown.transition, /0\.45s/);
      // The picture has finished moving once the transition is over.
      const expected = bg === 'shifted' ? 'matrix(1.5, 0, 0, 1.5, 100, 100)' : 'none';
      await waitFor(async () => (await frame()).transform === expected, { what: `${path} background ${expected}` });
      const active = await driver.executeScript(
        'return [...document.querySelectorAll(".nav-link.router-link-active")].map((a) => a.getAttribute("href"))',
      );
      assert.deepEqual(active, label ? [`#${path}`] : [], path);
    }
  });

  test('an unknown route keeps the frame and leaves the page area empty', async () => {
    await goTo('/no-such-page');
    // The router takes the page away once it has read the new route.
    const shown = await waitFor(async () => {
      const f = await frame();
      return f.children === 0 && f;
    }, { what: 'the page area to empty' });
    assert.ok(shown.classes.includes('bg-default'));
    const bars = await driver.executeScript(
      'return [".title-bar", ".sidebar", ".status-bar"].map((s) => !!document.querySelector(s))',
    );
    assert.deepEqual(bars, [true, true, true]);
    await goTo('/');
  });

  test('right-click opens no menu and the developer-tools keys do nothing', async () => {
    const baseline = viewableWindows();
    // A menu the web view opens for a click is asked for before the page hears of anything
    // later: once the page has answered a call after it (over the same connection) and the
    // program's main loop has gone round, a menu would be mapped.
    const settled = async () => {
      await program.invoke('plugin:window|title', { label: 'main' });
      pingWindow(windowId);
    };
    const rightClick = async () => {
      x('xdotool', 'mousemove', '--window', windowId, '500', '300', 'click', '3');
    };
    // Control: with the page's handler bypassed the web view's own menu does appear, so the
    // check below can see a menu when there is one.
    await driver.executeScript(`
      window.__bypass = (e) => e.stopImmediatePropagation();
      window.addEventListener('contextmenu', window.__bypass, true);`);
    await rightClick();
    await waitFor(() => viewableWindows().length > baseline.length, { what: 'the control menu' });
    x('xdotool', 'key', 'Escape');
    await waitFor(() => viewableWindows().length === baseline.length, { what: 'the control menu to close' });
    await driver.executeScript(`
      window.removeEventListener('contextmenu', window.__bypass, true);
      window.__cancelled = [];
      const seen = (e) => window.__cancelled.push([e.type, e.key ?? '', e.defaultPrevented]);
      window.addEventListener('contextmenu', seen);
      window.addEventListener('keydown', seen);`);

    await rightClick();
    await waitFor(() => driver.executeScript("return window.__cancelled.some(([type]) => type === 'contextmenu')"), {
      what: 'the page to hear the right-click',
    });
    await settled();
    assert.deepEqual(viewableWindows(), baseline);

    const body = await driver.findElement({ css: 'body' });
    await driver.actions().sendKeys(Key.F12).perform();
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('i').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await driver.actions().sendKeys('a').perform();
    await body.getTagName();
    // The last key reached the page: what the ones before it could open has been asked for.
    await waitFor(() => driver.executeScript("return window.__cancelled.some(([type, key]) => type === 'keydown' && key === 'a')"), {
      what: 'the page to hear the last key',
    });
    await settled();
    assert.deepEqual(viewableWindows(), baseline);
    const events = await driver.executeScript('return window.__cancelled');
    assert.deepEqual(
      events.filter(([type, key]) => type === 'contextmenu' || ['F12', 'I', 'i', 'a'].includes(key)),
      [
        ['contextmenu', '', true],
        ['keydown', 'F12', true],
        ['keydown', 'I', true],
        ['keydown', 'a', false],
      ],
    );
  });

  test('the log button asks the opener for exactly the log file', async () => {
    await driver.findElement({ css: 'button[title="Open log file"]' }).click();
    const [opened] = await waitFor(() => recorders.files.lines().length > 0 && recorders.files.lines(), {
      what: 'the default application for the log',
    });
    assert.equal(opened, program.dirs.logFile);
    assert.ok(existsSync(opened));
  });

  test('the web links open in the default browser by click, Enter and Space', async () => {
    const links = await driver.findElements({ css: '.title-bar [role="link"]' });
    const urls = await Promise.all(links.map((l) => l.getAttribute('data-url')));
    assert.equal(urls.length, 3);
    await links[0].click();
    await driver.executeScript('arguments[0].focus()', links[1]);
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.executeScript('arguments[0].focus()', links[2]);
    await driver.actions().sendKeys(Key.SPACE).perform();
    const opened = await waitFor(() => recorders.browser.lines().length >= 3 && recorders.browser.lines(), {
      what: 'three links in the browser',
    });
    assert.deepEqual(opened, urls);
    // The links take the user elsewhere; this window stays where it was.
    assert.match(await driver.executeScript('return location.href'), /^vorn:\/\/localhost\/.*#\/$/);
  });

  test('the sidebar toggle switches to icons only', async () => {
    const width = () => driver.executeScript('return document.querySelector(".sidebar").getBoundingClientRect().width');
    assert.equal(await width(), 210);
    const toggle = await driver.findElement({ css: 'button[title="Toggle sidebar"]' });
    await toggle.click();
    await waitFor(async () => (await width()) === 50, { what: 'the compact sidebar' });
    await toggle.click();
    await waitFor(async () => (await width()) === 210, { what: 'the full sidebar' });
  });

  // Also refreshes the README's picture when VORNHUB_SCREENSHOT_DIR names docs/screenshots.
  test('a screenshot of the Welcome route shows the whole window', async () => {
    await goTo('/');
    await driver.executeScript('document.activeElement?.blur()');
    x('xdotool', 'mousemove', '0', '0');
    const dir = process.env.VORNHUB_SCREENSHOT_DIR ?? mkdtempSync(join(tmpdir(), 'vornhub-shot-'));
    const file = join(dir, 'welcome.png');
    // Once hover and focus effects are over, two pictures in a row are the same.
    const previous = join(mkdtempSync(join(tmpdir(), 'vornhub-shot-')), 'previous.png');
    x('import', '-window', windowId, previous);
    await waitFor(() => {
      x('import', '-window', windowId, file);
      const same = spawnSync('compare', ['-metric', 'AE', previous, file, 'null:'], { encoding: 'utf8' }).stderr.trim() === '0';
      if (!same) copyFileSync(file, previous);
      return same;
    }, { timeout: 10000, interval: 100, what: 'a steady picture of the window' });
    assert.equal(execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }), '800 600');
    // The picture is the window's own content: with a square of a colour the page never uses
    // drawn into the page, a second picture shows the square, and differs from the first there
    // and nowhere else.
    await driver.executeScript(`const m = document.createElement('div');
      m.id = 'test-marker';
      m.style.cssText = 'position:fixed;left:300px;top:200px;width:100px;height:100px;background:#12ab34;z-index:99999';
      document.body.append(m);`);
    const marked = join(mkdtempSync(join(tmpdir(), 'vornhub-shot-')), 'marked.png');
    const colourCounts = (picture, crop) => [...x('convert', picture, ...crop, '-alpha', 'off', '-depth', '8', '-format', '%c', 'histogram:info:-')
      .matchAll(/^\s*(\d+): .*? (#[0-9A-F]{6})\b/gm)].map((m) => [m[2], Number(m[1])]);
    await waitFor(() => {
      x('import', '-window', windowId, marked);
      return colourCounts(marked, ['-crop', '100x100+300+200']).some(([c, n]) => c === '#12AB34' && n === 10000);
    }, { what: 'the square in the picture' });
    await driver.executeScript("document.getElementById('test-marker').remove()");
    const compared = spawnSync('compare', ['-metric', 'AE', file, marked, 'null:'], { encoding: 'utf8' });
    const differing = Number(compared.stderr.trim());
    assert.ok(differing >= 10000 && differing <= 10000 + 800 * 600 * 0.005, `${compared.stderr} pixels differ`);
  });
});
