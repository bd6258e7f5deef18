// Touch mode, forced with VORNHUB_TOUCH=1 as on a till whose touch screen the desktop does not
// report: on every route, in both sidebar widths, every control a finger can hit is at least 44
// by 44 pixels as the real web view lays it out, and axe's target-size rule, asked for 44 pixels,
// finds nothing. The Settings page offers the languages as a list of buttons, not a popup.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { appsWorkspace, installPos, makeSigner, appsPageEnv } from './lib/apps_fixture.mjs';
import { startProgram, visibleWindows, waitFor } from './lib/program.mjs';
import { startHttpsServer } from './lib/tls.mjs';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const ROUTES = ['/', '/start', '/account', '/data', '/apps', '/other', '/settings'];
const FINGER_PX = 44;

// Everything that takes a click or a tap, as it is drawn: what is hidden or only for screen
// readers is no target.
const MEASURE = `
  const targets = 'a[href], button, input, select, textarea, [role="link"], [role="button"], [role="radio"], [tabindex]:not([tabindex="-1"])';
  return [...document.querySelectorAll(targets)]
    .filter((el) => el.getClientRects().length && !el.closest('.visually-hidden'))
    .map((el) => {
      const r = el.getBoundingClientRect();
      return { what: el.tagName.toLowerCase() + '.' + [...el.classList].join('.') + ' ' + (el.getAttribute('aria-label') || el.textContent.trim()).slice(0, 30),
               width: Math.round(r.width * 100) / 100, height: Math.round(r.height * 100) / 100 };
    });`;

describe('touch mode', () => {
  const { ca, work, programTmp } = appsWorkspace('vornhub-touch-');
  const { publicKey } = makeSigner(work);
  let https;
  let program;
  let driver;

  const goTo = async (path) => {
    await driver.executeScript('location.hash = arguments[0]', `#${path}`);
    await waitFor(() => driver.executeScript('return location.hash === arguments[0] && !!document.querySelector("h1")', `#${path}`), { what: path });
  };
  // Each route's controls, once the Programs page has its cards.
  const smallTargets = async (path) => {
    await goTo(path);
    if (path === '/apps') await waitFor(() => driver.executeScript('return document.querySelectorAll(".app-card .app-action").length === 2'), { what: 'the cards' });
    const found = await driver.executeScript(MEASURE);
    assert.ok(found.length > 0, `${path}: no controls found`);
    return found.filter((t) => t.width < FINGER_PX || t.height < FINGER_PX).map((t) => `${path} ${t.what}: ${t.width}x${t.height}`);
  };
  const axeTargetSize = async () => {
    if (!(await driver.executeScript('return typeof window.axe === "object"'))) await driver.executeScript(AXE_SOURCE);
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      axe.configure({ checks: [{ id: 'target-size', options: { minSize: ${FINGER_PX} } }] });
      axe.run(document, { runOnly: ['target-size'], resultTypes: ['violations', 'passes'] }).then(
        (r) => done({ passes: r.passes.reduce((n, p) => n + p.nodes.length, 0),
                      violations: r.violations.flatMap((v) => v.nodes.map((n) => n.target.join(' ') + ': ' + n.failureSummary)) }),
        (e) => done({ error: String(e) }));`);
    assert.equal(result.error, undefined, result.error);
    return result;
  };

  before(async () => {
    installPos();
    // Manifests are missing: the cards show with their buttons all the same.
    https = await startHttpsServer(ca, (req, res) => {
      res.writeHead(404);
      res.end();
    });
    program = await startProgram({
      env: { ...appsPageEnv({ ca, origin: https.origin, publicKey, programTmp }), VORNHUB_TOUCH: '1' },
    });
    driver = program.driver;
    await waitFor(() => visibleWindows().length === 1, { timeout: 20000, what: 'the window to be shown' });
  });

  after(async () => {
    await program?.stop();
    await https?.close();
    rmSync('/opt/vornpos', { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  });

  test('the page hears it and marks its root', async () => {
    assert.deepEqual(await driver.executeScript('return [window.__VORN_SHARED__.touch, document.documentElement.classList.contains("touch")]'), [true, true]);
  });

  test('every control on every route is a finger\'s size, and axe\'s target-size rule agrees', async () => {
    const small = [];
    let passes = 0;
    for (const path of ROUTES) {
      small.push(...(await smallTargets(path)));
      const axe = await axeTargetSize();
      assert.deepEqual(axe.violations, [], `${path}: ${axe.violations.join('\n')}`);
      passes += axe.passes;
    }
    // The QR codes' toggle, opened, and the compact sidebar.
    await goTo('/apps');
    await (await driver.findElement({ css: '.mobile .btn' })).click();
    await (await driver.findElement({ css: '.sidebar-toggle' })).click();
    await waitFor(() => driver.executeScript('return document.querySelector(".sidebar").classList.contains("compact")'), { what: 'the compact sidebar' });
    small.push(...(await smallTargets('/apps')));
    assert.deepEqual((await axeTargetSize()).violations, []);
    await (await driver.findElement({ css: '.sidebar-toggle' })).click();
    assert.deepEqual(small, []);
    assert.ok(passes >= ROUTES.length * 10, `axe checked only ${passes} targets`);
  });

  test('Settings: the languages are buttons in a list, the check box a finger\'s size', async () => {
    await goTo('/settings');
    await waitFor(() => driver.executeScript('return !document.querySelector(".language-option:disabled")'), { what: 'the page to load' });
    assert.equal(await driver.executeScript('return document.querySelector("select")'), null);
    const options = await driver.executeScript(`return [...document.querySelectorAll('[role="radiogroup"] [role="radio"]')]
      .map((b) => [b.textContent, b.getAttribute('aria-checked')])`);
    assert.deepEqual(options, [['English', 'true'], ['Slovenščina', 'false'], ['Srpski', 'false']]);
    if (process.env.VORNHUB_SCREENSHOT_DIR) {
      for (const [path, name] of [['/settings', 'touch-settings.png'], ['/apps', 'touch-programs.png']]) {
        await goTo(path);
        if (path === '/apps') await waitFor(() => driver.executeScript('return document.querySelectorAll(".app-card").length === 2'), { what: 'the cards' });
        // The window as the X server shows it (the driver's own screenshot does not return here).
        execFileSync('import', ['-window', visibleWindows()[0], join(process.env.VORNHUB_SCREENSHOT_DIR, name)]);
      }
    }
  });
});
