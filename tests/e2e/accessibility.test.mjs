// Keyboard and screen-reader use of the real program: axe-core run inside its own web view on
// every route, and a walk with nothing but the keyboard that checks order, keys and focus rings.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { appsWorkspace, installPos, makeSigner, POS_MANIFEST, appsPageEnv } from './lib/apps_fixture.mjs';
import { makeUserDirs, sleep, startProgram, visibleWindows, waitFor } from './lib/program.mjs';
import { installRecorders } from './lib/recorders.mjs';
import { startHttpsServer } from './lib/tls.mjs';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Moderate findings that stay, each with the reason. Anything serious or critical fails.
const EXPLAINED_MODERATE = {};

const INSTALLER_SIZE = 8 * 1024 * 1024;
const OFFICE_MANIFEST = '/VORNOffice/.latest.json';

// The page's own name for the route, as the document title carries it.
const ROUTES = [
  ['/', 'Welcome to your VORN Hub', 'Welcome'],
  ['/start', 'Start with the Overview', 'Start'],
  ['/account', 'Key Account', 'Key Account'],
  ['/data', 'Your Data', 'Your Data'],
  ['/apps', 'Programs & Apps', 'Programs & Apps'],
  ['/other', 'Other stuff', 'Other Stuff'],
  ['/settings', 'Settings & Preferences', 'Settings'],
];

const MENU = ['start', 'account', 'data', 'apps', 'other', 'settings'];

// WCAG relative luminance and contrast of two [r, g, b] colours.
const luminance = (rgb) =>
  rgb
    .map((c) => c / 255)
    .map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
    .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

describe('accessibility', () => {
  const { ca, work, programTmp } = appsWorkspace('vornhub-a11y-');
  const body = Buffer.alloc(INSTALLER_SIZE, 0x23);
  // Never sent whole, but signed as every installer must be to be fetched at all.
  const { publicKey, sign } = makeSigner(work);
  const signature = sign(body);
  let https;
  let program;
  let driver;
  let recorders;
  let windowId;
  const requests = [];
  const held = [];

  // The POS update sends a known share of its installer and then holds the connection, so the
  // bar stays at a fixed percentage until the download is cancelled.
  const handler = (req, res) => {
    requests.push(req.url);
    if (req.url === POS_MANIFEST) {
      res.writeHead(200, { 'content-type': 'application/json' });
      const platforms = { linux: { url: `${https.origin}/held/VORNPOS-3.8.1.run`, signature } };
      return res.end(JSON.stringify({ versionNumber: '3.8.1', versionLabel: '3.8.1', platforms }));
    }
    if (req.url.startsWith('/held/')) {
      res.writeHead(200, { 'content-length': String(INSTALLER_SIZE) });
      // Progress is reported at most every 100 ms: the last byte of the quarter comes later on
      // its own, so the report of the whole quarter is not swallowed by that limit.
      const quarter = INSTALLER_SIZE / 4;
      res.write(body.subarray(0, quarter - 1));
      setTimeout(() => res.destroyed || res.write(body.subarray(quarter - 1, quarter)), 300);
      held.push(res);
      return;
    }
    res.writeHead(404);
    res.end();
  };

  const goTo = async (path) => {
    await driver.executeScript('location.hash = arguments[0]', `#${path}`);
    await waitFor(() => driver.executeScript('return location.hash === arguments[0]', `#${path}`), { what: path });
  };

  const runAxe = async () => {
    const injected = await driver.executeScript('return typeof window.axe === "object"');
    if (!injected) await driver.executeScript(AXE_SOURCE);
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      // WCAG 2.2's target size (24 px, or room around the target) is off in axe by default.
      axe.run(document, { resultTypes: ['violations'], rules: { 'target-size': { enabled: true } } }).then(
        (r) => done({ violations: r.violations.map((v) => ({ id: v.id, impact: v.impact,
          nodes: v.nodes.map((n) => n.target.join(' ') + ': ' + n.failureSummary) })) }),
        (e) => done({ error: String(e) }));`);
    assert.equal(result.error, undefined, result.error);
    return result.violations;
  };

  // Fails on anything serious or critical, and on moderate findings nobody has explained.
  const assertAxeClean = async (where) => {
    const violations = await runAxe();
    const bad = violations.filter(
      (v) => v.impact === 'serious' || v.impact === 'critical' || (v.impact === 'moderate' && !EXPLAINED_MODERATE[v.id]),
    );
    assert.deepEqual(bad, [], `${where}: ${JSON.stringify(bad, null, 1)}`);
  };

  // What has keyboard focus, how its ring is drawn, and where to look for the ring on screen: a
  // pixel on the ring and one beside it on the side away from the control's content.
  const focused = () =>
    driver.executeScript(`
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const s = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      const width = parseFloat(s.outlineWidth) || 0;
      const offset = parseFloat(s.outlineOffset) || 0;
      const y = Math.round(r.top + r.height / 2);
      // The ring's outer edge is offset + width left of the box (inside it when the offset is
      // negative); beside it means outside a ring drawn outside, inside a ring drawn inside.
      const ringX = r.left - offset - width / 2;
      const besideX = offset >= 0 ? r.left - offset - width - 2 : r.left - offset + 2;
      return {
        tag: el.tagName.toLowerCase(),
        classes: [...el.classList],
        text: el.textContent.trim(),
        focusVisible: el.matches(':focus-visible'),
        outlineStyle: s.outlineStyle,
        outlineWidth: width,
        ring: [Math.floor(ringX), y],
        beside: [Math.floor(besideX), y],
      };`);

  const pixel = (file, [x, y]) => {
    const out = execFileSync('convert', [file, '-crop', `1x1+${x}+${y}`, '+repage', '-depth', '8', 'txt:-'], {
      encoding: 'utf8',
    });
    const m = out.match(/\((\d+),(\d+),(\d+)/);
    return m.slice(1, 4).map(Number);
  };

  // The focused control shows a ring of at least 2 px that stands out at least 3:1 from what
  // surrounds it, measured on the window's own pixels.
  const assertRing = async (what) => {
    const f = await focused();
    assert.ok(f, `${what}: nothing has focus`);
    assert.ok(f.focusVisible, `${what}: no :focus-visible`);
    assert.notEqual(f.outlineStyle, 'none', `${what}: no ring`);
    assert.ok(f.outlineWidth >= 2, `${what}: ring ${f.outlineWidth}px`);
    const file = join(work, 'focus.png');
    execFileSync('import', ['-window', windowId, file]);
    const ratio = contrast(pixel(file, f.ring), pixel(file, f.beside));
    assert.ok(ratio >= 3, `${what}: ring contrast ${ratio.toFixed(2)} at ${f.ring} against ${f.beside}`);
    return f;
  };

  const press = (key) => driver.actions().sendKeys(key).perform();

  // The name the web view's accessibility tree gives the element.
  const nameOf = async (css) => (await driver.findElement({ css })).getAccessibleName();

  // Tab once and check that the control found by the selector now has focus, with its ring, and
  // that assistive technology knows it by the given name.
  const tabTo = async (selector, name) => {
    await press(Key.TAB);
    const on = await driver.executeScript('return document.activeElement.matches(arguments[0])', selector);
    const f = await focused();
    assert.ok(on, `Tab should reach ${name}, reached ${JSON.stringify(f && { tag: f.tag, classes: f.classes, text: f.text })}`);
    const accessible = await (await driver.switchTo().activeElement()).getAccessibleName();
    if (name instanceof RegExp) assert.match(accessible, name);
    else assert.equal(accessible, name);
    return assertRing(name);
  };

  before(async () => {
    installPos();
    https = await startHttpsServer(ca, handler);
    const dirs = makeUserDirs();
    recorders = installRecorders(dirs);
    program = await startProgram({
      dirs,
      env: appsPageEnv({ ca, origin: https.origin, publicKey, programTmp }),
    });
    driver = program.driver;
    [windowId] = await waitFor(
      () => {
        const ids = visibleWindows();
        return ids.length === 1 && ids;
      },
      { timeout: 20000, what: 'the window to be shown' },
    );
    // The pointer stays off the controls, so no hover look mixes with the focus rings.
    execFileSync('xdotool', ['mousemove', '799', '599']);
  });

  after(async () => {
    for (const res of held) res.destroy();
    await program?.stop();
    await https?.close();
    rmSync('/opt/vornpos', { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  });

  test('Tab walks the frame in screen order and each control answers its keys', async () => {
    // The first page leaves focus at the start of the document.
    assert.equal(await driver.executeScript('return location.hash'), '#/');
    assert.equal(await driver.executeScript('return document.activeElement.tagName'), 'BODY');
    const sidebarWidth = () =>
      driver.executeScript('return document.querySelector(".sidebar").getBoundingClientRect().width');
    const expanded = () => driver.executeScript('return document.querySelector(".sidebar-toggle").getAttribute("aria-expanded")');

    await tabTo('.sidebar-toggle', 'Toggle sidebar');
    assert.equal(await expanded(), 'true');
    await press(Key.ENTER);
    await waitFor(async () => (await sidebarWidth()) === 50, { what: 'Enter to make the sidebar compact' });
    assert.equal(await expanded(), 'false');
    await press(Key.SPACE);
    await waitFor(async () => (await sidebarWidth()) === 210, { what: 'Space to widen the sidebar again' });
    assert.equal(await expanded(), 'true');

    await tabTo('.log-button', 'Open log file');
    await press(Key.ENTER);
    await waitFor(() => recorders.files.lines().length === 1, { what: 'Enter to open the log' });
    await press(Key.SPACE);
    await waitFor(() => recorders.files.lines().length === 2, { what: 'Space to open the log' });
    assert.deepEqual(recorders.files.lines(), [program.dirs.logFile, program.dirs.logFile]);

    const sites = await driver.executeScript('return [...document.querySelectorAll(".keycap")].map((k) => k.dataset.url)');
    assert.equal(sites.length, 3);
    for (const [i, url] of sites.entries()) {
      await tabTo(`.keycap[data-url="${url}"]`, new URL(url).host);
      await press(i === 1 ? Key.SPACE : Key.ENTER);
      await waitFor(() => recorders.browser.lines().length === i + 1, { what: `the key to open ${url}` });
    }
    assert.deepEqual(recorders.browser.lines(), sites);
    assert.equal(await driver.executeScript('return location.hash'), '#/');

    for (const [i, key] of MENU.entries()) await tabTo(`.nav-link.nav-${key}`, ROUTES[i + 1][2]);
  });

  test('Enter on a menu item opens its page, focuses its heading and names it in the title', async () => {
    for (const [i, [path, heading, name]] of ROUTES.slice(1).entries()) {
      const key = MENU[i];
      await driver.executeScript('document.querySelector(arguments[0]).focus()', `.nav-link.nav-${key}`);
      await press(Key.ENTER);
      const at = await waitFor(
        async () => {
          const s = await driver.executeScript(
            `const el = document.activeElement;
             return { hash: location.hash, tag: el.tagName.toLowerCase(), text: el.textContent, title: document.title };`,
          );
          return s.hash === `#${path}` && s.tag === 'h1' && s;
        },
        { what: `focus on the heading of ${path}` },
      );
      assert.equal(at.text, heading);
      assert.equal(at.title, `${name} — VORN Hub`);
    }
  });

  test('Programs & Apps: Tab reaches each card button, QR toggle and Cancel; Enter and Space work them', async () => {
    await goTo('/start');
    await driver.executeScript('document.querySelector(".nav-apps").focus()');
    await press(Key.ENTER);
    await waitFor(
      () => driver.executeScript('return document.querySelectorAll(".app-card").length === 2 && document.activeElement.tagName === "H1"'),
      { what: 'the cards and the heading focused' },
    );
    await tabTo('.app-card[data-app="vornpos"] .app-action', 'Update VORN POS');
    await tabTo('.app-card[data-app="vornoffice"] .app-action', 'Install VORN Office');
    await tabTo('.qr-toggle', 'Show how to install on your phone');
    const qrShown = () => driver.executeScript('return document.querySelectorAll(".qr svg").length === 3');
    await press(Key.ENTER);
    await waitFor(qrShown, { what: 'Enter to show the QR codes' });
    await press(Key.SPACE);
    await waitFor(async () => !(await qrShown()), { what: 'Space to hide the QR codes' });

    // Install with Space: the office manifest is not served, so the card reports the failure.
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    assert.ok(await driver.executeScript('return document.activeElement.matches(".app-card[data-app=vornoffice] .app-action")'));
    await press(Key.SPACE);
    await waitFor(() => requests.includes(OFFICE_MANIFEST), { what: 'Space to install VORN Office' });
    await waitFor(
      () => driver.executeScript('return !!document.querySelector(".app-card[data-app=vornoffice] .hint-error")'),
      { what: 'the install error on the card' },
    );

    // Update with Enter: the download runs and the bar says how far it is.
    await driver.executeScript('document.querySelector(".app-card[data-app=vornpos] .app-action").focus()');
    await press(Key.ENTER);
    const bar = await waitFor(
      () =>
        driver.executeScript(`
          const bar = document.querySelector('[role="progressbar"]');
          return bar && bar.getAttribute('aria-valuenow') === '25' && {
            now: bar.getAttribute('aria-valuenow'), min: bar.getAttribute('aria-valuemin'),
            max: bar.getAttribute('aria-valuemax') };`),
      { what: 'a progressbar at the quarter the server sent' },
    );
    assert.deepEqual(bar, { now: '25', min: '0', max: '100' });
    await assertAxeClean('Programs & Apps during a download');

    await tabTo('.app-card[data-app="vornpos"] .app-cancel', 'Cancel the download of VORN POS');
    await press(Key.ENTER);
    await waitFor(
      () => driver.executeScript('return document.querySelector(".status-message").textContent === "VORN Hub is ready."'),
      { what: 'Enter to cancel the download' },
    );
  });

  test('Settings: Space ticks the checkbox and the arrow keys choose the language', async () => {
    await driver.executeScript('document.querySelector(".nav-settings").focus()');
    await press(Key.ENTER);
    const check = () => driver.executeScript('const c = document.querySelector(".settings-check"); return c && { disabled: c.disabled, checked: c.checked }');
    // The page has read its state once both controls can be used again.
    assert.deepEqual(await waitFor(async () => { const c = await check(); return c && !c.disabled && c; }, { what: 'the settings to load' }),
      { disabled: false, checked: false });
    await tabTo('.settings-check', /^Start VORNHub automatically\b/);
    await press(Key.SPACE);
    await waitFor(async () => { const c = await check(); return !c.disabled && c.checked; }, { what: 'Space to tick the checkbox' });
    assert.ok(await waitFor(() => program.invoke('get_start_with_login').then((r) => r.ok && r.value === true)));
    await tabTo('.settings-select', /^Language\b/);
    await press(Key.ARROW_DOWN);
    await waitFor(() => driver.executeScript('return document.querySelector(".settings-select").value === "sl"'), {
      what: 'Arrow Down to choose the next language',
    });
    // The choice applies at once: back to English for the checks that read English names. The
    // select is disabled while the choice is saved, which takes the focus away from it.
    await waitFor(() => driver.executeScript('return !document.querySelector(".settings-select").disabled'), {
      what: 'the language to be saved',
    });
    await driver.executeScript('document.querySelector(".settings-select").focus()');
    await press(Key.ARROW_UP);
    await waitFor(() => driver.executeScript('return document.querySelector(".settings-select").value === "en" && document.documentElement.lang === "en"'), {
      what: 'Arrow Up to choose English again',
    });
  });

  test('axe finds nothing serious on any route, in the compact sidebar, or with the QR codes shown', async () => {
    for (const [path, heading] of ROUTES) {
      await goTo(path);
      await waitFor(() => driver.executeScript('return document.querySelector(".page-area h1")?.textContent === arguments[0]', heading), {
        what: `the page of ${path}`,
      });
      if (path === '/apps') await waitFor(() => driver.executeScript('return document.querySelectorAll(".app-card").length === 2'));
      await assertAxeClean(path);
    }
    await goTo('/apps');
    // A pointer click draws no ring: the rings are for keyboard focus only.
    await (await driver.findElement({ css: '.qr-toggle' })).click();
    assert.deepEqual(
      await driver.executeScript(`const el = document.querySelector('.qr-toggle');
        return [document.activeElement === el, el.matches(':focus-visible'), getComputedStyle(el).outlineStyle];`),
      [true, false, 'none'],
    );
    await waitFor(() => driver.executeScript('return document.querySelectorAll(".qr svg").length === 3'));
    await assertAxeClean('/apps with the QR codes');
    const qrNames = [];
    for (const store of ['googlePlay', 'appStore', 'huawei']) qrNames.push(await nameOf(`.qr[data-store="${store}"] svg`));
    assert.deepEqual(qrNames, [
      'QR code: Google Play for Android phones and tablets',
      'QR code: App Store for iOS devices',
      'QR code: Huawei AppGallery for Huawei phones',
    ]);

    await goTo('/');
    await driver.executeScript('document.querySelector(".sidebar-toggle").click()');
    await waitFor(() => driver.executeScript('return document.querySelector(".sidebar").classList.contains("compact")'));
    await sleep(300);
    await assertAxeClean('/ with the compact sidebar');
    // Only the letters are on screen; the links keep their labels as names.
    const names = [];
    for (const key of MENU) names.push(await nameOf(`.nav-link.nav-${key}`));
    assert.deepEqual(names, ROUTES.slice(1).map(([, , name]) => name));
  });
});
