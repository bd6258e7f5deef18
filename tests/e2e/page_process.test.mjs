// The page process is disposable: killed, shown or hidden, the page comes back as it was (route,
// status lines, sidebar) with one WARN line; killed three times within a minute, the window shows
// a plain message, the tray asks for attention and no fourth page is loaded; hidden for the
// (shortened) delay, the page process ends and the window's next show brings the page back first;
// a page loaded again during a download follows that download to its end.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, By } from 'selenium-webdriver';
import { BINARY, freePort, launchProgram, sleep, visibleWindows, waitFor } from './lib/program.mjs';
import { makeTestCa } from './lib/tls.mjs';
import { UPDATE_PATH, makeReleaseKey, manifest, startSteeredServer, updates } from './lib/monitors_fixture.mjs';
import { startTrayHost } from './lib/tray_host.mjs';
import { heldOfficeRelease, makeSigner } from './lib/apps_fixture.mjs';

const LIB = join(dirname(fileURLToPath(import.meta.url)), 'lib');
const UPDATE_LINE = 'Update available: v0.2.0. You can update your VORN Hub.';
const STOPPED_TEXT = 'The interface stopped working. Quit VORN Hub from the tray and start it again.';
const WARN_LINE = /^[0-9]+ \[WARN\] Interface: the page process ended \(crashed\); loading it again$/gm;
const STOP_LINE = /^[0-9]+ \[ERROR\] Interface: the page process ended \(crashed\) three times within a minute; not loading it again$/m;
const ENDED_HIDDEN_LINE = /^[0-9]+ \[INFO\] Interface: page process ended while the window is hidden$/m;

// WebKitWebDriver ends its session when the page process dies, so the program is started on its
// own with the engine's inspector server, and a session is attached to it (again after each kill).
function startAttached(env = {}) {
  let inspector;
  let current = null;
  const attach = async () => {
    current?.proc.kill();
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', `--target=127.0.0.1:${inspector}`], { stdio: 'ignore' });
    await waitFor(() => fetch(`http://127.0.0.1:${port}/status`).then((r) => r.ok).catch(() => false), { what: 'WebKitWebDriver' });
    const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({ browserName: 'vornhub' }).build();
    current = { proc, driver };
    return driver;
  };
  return (async () => {
    inspector = await freePort();
    const program = launchProgram({ args: ['--automation'], env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` } });
    await waitFor(() => visibleWindows().length === 1, { timeout: 20000, what: 'the window to show' });
    await attach();
    return {
      ...program,
      pid: () => program.child.pid,
      get driver() {
        return current.driver;
      },
      attach,
      async stop() {
        current?.proc.kill();
        await program.stop();
      },
    };
  })();
}

// The program's children by their (kernel-shortened) names.
function children(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) found.push({ pid: Number(entry), name });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
const pageProcesses = (program) => children(program.pid()).filter((c) => c.name.startsWith('WebKitWebProces'));
const warnLines = (program) => (program.log().match(WARN_LINE) ?? []).length;

// The page, drawn and answering: its status line, its route, whether the sidebar is compact.
const pageView = (driver) =>
  driver.executeScript(`return {
    status: document.querySelector('.status-message')?.textContent ?? null,
    route: location.hash,
    compact: document.querySelector('#sidebar-nav')?.classList.contains('compact') ?? null,
  }`);
// Ready again: the status bar is drawn in a page whose process is the new one.
const pageBack = (program, killed) =>
  waitFor(
    async () => {
      const live = pageProcesses(program);
      if (live.length !== 1 || live[0].pid === killed) return null;
      try {
        await program.attach();
        const view = await pageView(program.driver);
        return view.status !== null && view;
      } catch {
        return null;
      }
    },
    { timeout: 20000, interval: 100, what: 'the page to come back' },
  );

function killPage(program) {
  const [page] = pageProcesses(program);
  assert.ok(page, 'a page process runs');
  process.kill(page.pid, 'SIGKILL');
  return page.pid;
}

const closeWindow = (id) => execFileSync('/usr/bin/python3', [join(LIB, 'close_window.py'), id]);
async function secondStart() {
  const second = spawn(BINARY, [], { stdio: 'ignore' });
  assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0);
}

// The window's mean brightness (0..1): the page is dark, the toolkit's own message is not.
const brightness = (id) =>
  Number(execFileSync('convert', [`x:${id}`, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' }));

async function updateFixture() {
  const ca = makeTestCa();
  const key = makeReleaseKey();
  const server = await startSteeredServer(ca, updates.json(manifest(key)));
  return {
    env: { VORNHUB_UPDATE_ENDPOINT: `${server.origin}${UPDATE_PATH}`, VORNHUB_UPDATE_PUBKEY: key.pubkey, SSL_CERT_FILE: ca.caFile },
    async close() {
      await server.close();
      key.cleanup();
    },
  };
}

// Somewhere only the page itself holds: another route, the sidebar compact, the update's line.
async function leaveATrace(driver) {
  await waitFor(async () => (await pageView(driver)).status === UPDATE_LINE, { timeout: 20000, what: 'the update line' });
  await driver.findElement(By.css('.nav-apps')).click();
  await driver.findElement(By.css('button[aria-label="Toggle sidebar"]')).click();
  await waitFor(async () => {
    const v = await pageView(driver);
    return v.route === '#/apps' && v.compact;
  }, { what: 'the trace' });
  // Kept in the core on the page's next turn.
  await sleep(300);
}

describe('the page process comes back', () => {
  let fixture;
  let program;
  before(async () => {
    fixture = await updateFixture();
    program = await startAttached(fixture.env);
    await leaveATrace(program.driver);
  });
  after(async () => {
    await program?.stop();
    await fixture?.close();
  });

  test('killed while shown: the same route, status line and sidebar, one WARN line, and it answers', async () => {
    const killedAt = Date.now();
    const killed = killPage(program);
    await waitFor(() => warnLines(program) === 1, { timeout: 2000, what: 'the WARN line within 2 s' });
    const view = await pageBack(program, killed);
    console.log(`page back ${Date.now() - killedAt} ms after the kill`);
    assert.deepEqual(view, { status: UPDATE_LINE, route: '#/apps', compact: true });
    assert.equal(visibleWindows().length, 1);
    await program.driver.findElement(By.css('.nav-start')).click();
    await waitFor(async () => (await pageView(program.driver)).route === '#/start', { what: 'the route to follow a click' });
    assert.equal(warnLines(program), 1);
  });

  test('killed while hidden: loaded again behind the hidden window, shown as it was', async () => {
    await program.driver.findElement(By.css('.nav-apps')).click();
    await sleep(300);
    closeWindow(visibleWindows()[0]);
    await waitFor(() => visibleWindows().length === 0, { what: 'the window to hide' });
    const killed = killPage(program);
    await waitFor(() => warnLines(program) === 2, { timeout: 2000, what: 'the WARN line within 2 s' });
    await waitFor(() => pageProcesses(program).some((p) => p.pid !== killed), { timeout: 2000, what: 'a new page process within 2 s' });
    await secondStart();
    await waitFor(() => visibleWindows().length === 1, { what: 'the window to come back' });
    const view = await pageBack(program, killed);
    assert.deepEqual(view, { status: UPDATE_LINE, route: '#/apps', compact: true });
    await program.driver.findElement(By.css('.nav-settings')).click();
    await waitFor(async () => (await pageView(program.driver)).route === '#/settings', { what: 'the route to follow a click' });
  });
});

// The apps server: the Office manifest names a signed installer whose first half is sent, then
// held until the test lets go, when the connection breaks.
async function heldDownload() {
  const HALF = 512 * 1024;
  const ca = makeTestCa();
  const keys = mkdtempSync(join(tmpdir(), 'vornhub-key-'));
  const signer = makeSigner(keys);
  const signature = signer.sign(Buffer.alloc(2 * HALF), { app: 'vornoffice', version: '1.0.0' });
  let office;
  const server = await startSteeredServer(ca, (req, res) => office.behave(req, res));
  office = heldOfficeRelease(server, signature, HALF);
  return {
    env: { SSL_CERT_FILE: ca.caFile, VORNHUB_APPS_ORIGIN: server.origin, VORNHUB_INSTALLER_PUBKEY: signer.publicKey },
    release: office.release,
    async close() {
      office.release();
      await server.close();
      rmSync(keys, { recursive: true, force: true });
    },
  };
}

describe('a download across a page that ends', () => {
  const OFFICE = '.app-card[data-app="vornoffice"]';
  let fixture;
  let program;
  before(async () => {
    fixture = await heldDownload();
    program = await startAttached(fixture.env);
  });
  after(async () => {
    await program?.stop();
    await fixture?.close();
  });

  // The Office card and the status bar's download bar, as drawn.
  const downloadView = (driver) =>
    driver.executeScript(
      `const c = document.querySelector(arguments[0]);
       return c && {
         cancel: c.querySelector('.app-cancel') !== null,
         error: c.querySelector('.hint-error')?.textContent ?? null,
         bar: document.querySelector('.status-bar [role=progressbar]')?.getAttribute('aria-valuenow') ?? null,
       };`,
      OFFICE,
    );

  test('killed mid-download: the page loaded again follows the download to its end', async () => {
    const { driver } = program;
    await driver.findElement(By.css('.nav-apps')).click();
    await waitFor(() => driver.executeScript(`return document.querySelector('${OFFICE} .app-action') !== null`), { timeout: 20000, what: 'the cards' });
    await driver.findElement(By.css(`${OFFICE} .app-action`)).click();
    await waitFor(async () => (await downloadView(driver))?.bar === '50', { timeout: 20000, what: 'half of the download' });
    await sleep(300);

    const killed = killPage(program);
    await pageBack(program, killed);
    // The new page has read where the installs stand once it says it is ready.
    const ready = "return performance.getEntriesByName('frontend-ready').length > 0";
    await waitFor(() => program.driver.executeScript(ready), { timeout: 20000, what: 'the new page to be ready' });
    const during = await waitFor(async () => {
      const v = await downloadView(program.driver);
      return v?.cancel && v;
    }, { timeout: 20000, what: 'the card of the download under way' });
    assert.deepEqual(during, { cancel: true, error: null, bar: '50' });

    fixture.release();
    const ended = await waitFor(async () => {
      const v = await downloadView(program.driver);
      return v && !v.cancel && v.error !== null && v;
    }, { timeout: 20000, what: 'the card to follow the end' });
    assert.equal(ended.bar, null, 'the status bar\'s download bar is gone');
    assert.equal(await program.driver.executeScript("return document.querySelector('.status-message').textContent"), 'VORN Hub is ready.');
  });
});

describe('a page that keeps ending', () => {
  let tray;
  let program;
  before(async () => {
    tray = startTrayHost();
    await tray.next('watcher');
    program = await startAttached();
    await tray.next('labels');
  });
  after(async () => {
    await program?.stop();
    tray?.stop();
  });

  test('three kills within a minute: the native message, the tray asks for attention, no fourth load', async () => {
    const darkPage = brightness(visibleWindows()[0]);
    let killed = killPage(program);
    await pageBack(program, killed);
    killed = killPage(program);
    await pageBack(program, killed);
    killPage(program);
    await waitFor(() => STOP_LINE.test(program.log()), { timeout: 2000, what: 'the stop line' });
    assert.equal(warnLines(program), 2);
    // No fourth page: nothing is loading, nothing starts a while later.
    await sleep(3000);
    assert.deepEqual(pageProcesses(program), []);
    const [id] = visibleWindows();
    assert.ok(id, 'the window stays shown');
    const message = brightness(id);
    assert.ok(darkPage < 0.35 && message > 0.6, `page ${darkPage}, message ${message}`);
    const state = await waitFor(async () => {
      const s = await tray.read();
      return s.status === 'NeedsAttention' && s;
    }, { timeout: 10000, interval: 250, what: 'the attention icon' });
    assert.ok(state.menu.some((e) => e.label === STOPPED_TEXT), JSON.stringify(state.menu));
  });
});

describe('light while hidden', () => {
  let fixture;
  let program;
  before(async () => {
    fixture = await updateFixture();
    program = await startAttached({ ...fixture.env, VORNHUB_PAGE_END_AFTER_HIDDEN: '2' });
    await leaveATrace(program.driver);
  });
  after(async () => {
    await program?.stop();
    await fixture?.close();
  });

  test('hidden for the delay: no page process; the show brings the page back first, as it was', async () => {
    const [id] = visibleWindows();
    const before = pageProcesses(program);
    assert.equal(before.length, 1);
    closeWindow(id);
    await waitFor(() => visibleWindows().length === 0, { what: 'the window to hide' });
    await waitFor(() => pageProcesses(program).length === 0, { timeout: 10000, what: 'the page process to end' });
    assert.match(program.log(), ENDED_HIDDEN_LINE);
    await sleep(1000);
    assert.deepEqual(pageProcesses(program), [], 'nothing loads it again while hidden');
    assert.equal(warnLines(program), 0, 'our own end is no failure');

    await secondStart();
    // Mapped only once the new page is drawn: at the first sight of the window the page is there.
    const [shown] = await waitFor(() => {
      const ids = visibleWindows();
      return ids.length === 1 && ids;
    }, { timeout: 20000, interval: 20, what: 'the window to come back' });
    assert.equal(pageProcesses(program).length, 1);
    assert.ok(brightness(shown) < 0.35, 'the first frame is the page');
    const view = await pageBack(program, before[0].pid);
    assert.deepEqual(view, { status: UPDATE_LINE, route: '#/apps', compact: true });
  });
});
