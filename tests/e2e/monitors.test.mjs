// The connection monitor in the real program against HTTPS probe fixtures on loopback: the status
// bar, the Start page's clock texts, and what each kind of answer (or none) makes of a cycle.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startProgram, waitFor } from './lib/program.mjs';
import { makeTestCa } from './lib/tls.mjs';
import { connectionStatus as status, cycleAfter, probe, startSteeredServer } from './lib/monitors_fixture.mjs';

const SIX_MINUTES = 6 * 60 * 1000;

const text = (driver, css) =>
  driver.findElements(By.css(css)).then((els) => (els.length ? els[0].getText() : null));

describe('connection monitor', () => {
  let ca;
  let server;
  before(async () => {
    ca = makeTestCa();
    server = await startSteeredServer(ca, probe.ok(SIX_MINUTES));
  });
  after(async () => {
    await server?.close();
  });

  test('status bar leaves "Checking…"; the Start page warns about drift beyond five minutes only', async () => {
    const program = await startProgram({
      env: { VORNHUB_PROBE_URL: server.origin, SSL_CERT_FILE: ca.caFile },
    });
    try {
      const { driver } = program;
      await waitFor(async () => (await text(driver, '.connection-text')) === 'Online', {
        timeout: 15000,
        what: 'the status bar to show Online',
      });
      const appStarted = Number(program.log().split(' ')[0]);
      console.log(`status bar online ${Date.now() - appStarted} ms after "App started"`);
      const first = await status(program);
      assert.equal(first.state, 'online');
      assert.equal(first.httpStatus, 200);
      // Key order as an event brings it to the page (WebDriver does not keep the order of an
      // object's keys, nor does the web view's transport of command replies).
      const keys = await driver.executeAsyncScript(
        `const done = arguments[0];
         window.__VORN_IPC__.listen('connection-status', (e) => done(Object.keys(e.payload)));`,
      );
      assert.deepEqual(keys, ['state', 'httpStatus', 'checkAtMs', 'checkedAtMs', 'serverTimeMs', 'driftMs']);
      assert.ok(Math.abs(first.driftMs - SIX_MINUTES) < 3000, `drift ${first.driftMs}`);
      assert.ok(first.serverTimeMs > first.checkAtMs);
      // The probe is a plain GET: no User-Agent, any type accepted.
      const req = server.requests.at(-1);
      assert.equal(req.method, 'GET');
      assert.equal(req.headers['user-agent'], undefined);
      assert.equal(req.headers.accept, '*/*');

      await driver.executeScript("location.hash = '#/start'");
      await waitFor(() => text(driver, '.drift-warn'), { what: 'the drift warning' });
      const warning = await text(driver, '.drift-warn');
      assert.match(warning, /Time drift is more than 5 minutes!/);
      assert.match(warning, /VORN System time: \d{4}-\d\d-\d\d \d\d:\d\d/);
      assert.match(warning, /This Linux time: \d{4}-\d\d-\d\d \d\d:\d\d/);

      // Six minutes slow is as far off as six minutes fast.
      server.behave = probe.ok(-SIX_MINUTES);
      const slow = await cycleAfter(program, Date.now(), 'a cycle against the slow clock');
      assert.ok(Math.abs(slow.driftMs - SIX_MINUTES) < 3000, `drift ${slow.driftMs}`);
      assert.ok(slow.serverTimeMs < slow.checkAtMs);

      server.behave = probe.ok(2000);
      await waitFor(() => text(driver, '.drift-ok'), { timeout: 20000, what: 'the all-clear' });
      assert.equal(
        await text(driver, '.drift-ok'),
        '✓ Date and time are correct (time drift is negligible).',
      );
      const near = await status(program);
      assert.ok(near.driftMs < 4000, `drift ${near.driftMs}`);
      // Cycles report through their events, never the log.
      assert.ok(!program.log().includes(server.origin));
    } finally {
      await program.stop();
    }
  });

  test('each kind of answer: hung, endless body, error status, no Date, huge head', async () => {
    server.behave = probe.never();
    const program = await startProgram({
      env: { VORNHUB_PROBE_URL: server.origin, SSL_CERT_FILE: ca.caFile },
    });
    try {
      // A server that never answers: offline after the 10 s limit, the next cycle 5 s later.
      const hung = await waitFor(async () => {
        const p = await status(program);
        return p.state !== 'checking' ? p : null;
      }, { timeout: 25000, interval: 200, what: 'the first cycle to end' });
      assert.equal(hung.state, 'offline');
      assert.equal(hung.httpStatus, null);
      assert.equal(hung.serverTimeMs, null);
      assert.equal(hung.driftMs, null);
      const took = hung.checkedAtMs - hung.checkAtMs;
      assert.ok(took >= 9900 && took < 12000, `request took ${took} ms`);

      // A 200 head is enough: the endless body behind it is never read.
      server.behave = probe.endless();
      const endless = await cycleAfter(program, hung.checkedAtMs, 'a cycle against the endless body');
      const gap = endless.checkAtMs - hung.checkedAtMs;
      assert.ok(gap >= 4900 && gap < 8000, `pause of ${gap} ms between cycles`);
      assert.equal(endless.state, 'online');
      assert.ok(endless.checkedAtMs - endless.checkAtMs < 5000, 'decided at the head');

      // An error status is offline, yet its Date still gives the drift.
      server.behave = probe.ok(0, 503);
      const failing = await cycleAfter(program, Date.now(), 'a cycle against the 503');
      assert.equal(failing.state, 'offline');
      assert.equal(failing.httpStatus, 503);
      assert.ok(failing.driftMs < 3000);

      server.behave = probe.noDate();
      const undated = await cycleAfter(program, Date.now(), 'a cycle without Date');
      assert.equal(undated.state, 'online');
      assert.equal(undated.serverTimeMs, null);
      assert.equal(undated.driftMs, null);

      server.behave = probe.bigHeaders();
      const big = await cycleAfter(program, Date.now(), 'a cycle with a huge head');
      assert.ok(big.state === 'online' || (big.state === 'offline' && big.httpStatus === null));
      // At most one probe connection is open at any time.
      assert.ok(server.open() <= 1, `${server.open()} connections open`);
    } finally {
      await program.stop();
    }
  });

  // Public sites speak HTTP/2, where a stream stopped at its head leaves the connection open:
  // the one client then spends no TLS handshake on later cycles.
  test('on a server that speaks HTTP/2, every cycle goes over one connection', async () => {
    const h2 = await startSteeredServer(ca, probe.ok(0), { http2: true });
    const program = await startProgram({
      env: { VORNHUB_PROBE_URL: h2.origin, SSL_CERT_FILE: ca.caFile },
    });
    try {
      await waitFor(() => h2.requests.length >= 3, { timeout: 30000, what: 'three cycles' });
      const latest = await status(program);
      assert.equal(latest.state, 'online');
      assert.deepEqual([...new Set(h2.requests.map((r) => r.version))], ['2.0']);
      assert.equal(h2.connections, 1, `${h2.requests.length} cycles over ${h2.connections} connections`);
    } finally {
      await program.stop();
      await h2.close();
    }
  });
});
