// The network a till sits behind: the proxy in the desktop's settings (GNOME's, read from a key
// file here) with nothing in the environment, a PAC file, a proxy that wants a log-in, and a clock
// so wrong that the probe server's certificate is not yet valid or no longer valid.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { POS_MANIFEST } from './lib/apps_fixture.mjs';
import { makeUserDirs, startProgram, waitFor } from './lib/program.mjs';
import { TEST_HOST, makeTestCa, withCertificateFrom } from './lib/tls.mjs';
import {
  UPDATE_PATH,
  cycleAfter,
  linesMatching,
  makeReleaseKey,
  probe,
  startConnectProxy,
  startSocksProxy,
  startSteeredServer,
  updates,
} from './lib/monitors_fixture.mjs';

const DAY = 24 * 3600 * 1000;
const LOGIN = { user: 'till', password: 'p@ss:w rd%' };

// GNOME's proxy settings as the keyfile backend reads them. WebKitWebDriver follows them too, and
// reaches the program's web view at 127.0.0.1, so that stays direct.
// `httpProxy` puts another proxy (with the log-in) in the HTTP group than `proxy` in the HTTPS one.
function writeDesktopProxy(dirs, { mode, proxy = null, httpProxy = proxy, socks = null, pacUrl = null, login = null }) {
  const lines = ['[system/proxy]', `mode='${mode}'`, "ignore-hosts=['127.0.0.0/8']"];
  if (pacUrl) lines.push(`autoconfig-url='${pacUrl}'`);
  if (socks) lines.push('', '[system/proxy/socks]', "host='127.0.0.1'", `port=${socks.port}`);
  if (proxy) {
    const { hostname, port } = new URL(proxy);
    lines.push('', '[system/proxy/https]', `host='${hostname}'`, `port=${port}`);
  }
  if (httpProxy) {
    const { hostname, port } = new URL(httpProxy);
    lines.push('', '[system/proxy/http]', `host='${hostname}'`, `port=${port}`);
    if (login) {
      lines.push('use-authentication=true', `authentication-user='${login.user}'`,
        `authentication-password='${login.password}'`);
    }
  }
  const dir = join(dirs.XDG_CONFIG_HOME, 'glib-2.0', 'settings');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'keyfile'), `${lines.join('\n')}\n`);
}

// The desktop's settings decide alone: no proxy variable reaches the program.
const DESKTOP_ONLY = {
  GSETTINGS_BACKEND: 'keyfile',
  XDG_CURRENT_DESKTOP: 'GNOME',
  https_proxy: undefined, HTTPS_PROXY: undefined, http_proxy: undefined,
  all_proxy: undefined, ALL_PROXY: undefined, no_proxy: undefined, NO_PROXY: undefined,
};

const origin = (server) => server.origin.replace('127.0.0.1', TEST_HOST);
const port = (server) => new URL(server.origin).port;
const updaterLines = (program) => linesMatching(program.log(), /\] Updater: /);

// The first probe cycle from now on that did not ask `proxy`, within a limit.
async function cycleWithoutProxy(program, proxy) {
  let since = Date.now();
  const deadline = since + 30000;
  for (;;) {
    const tunnels = proxy.connects.length;
    const cycle = await cycleAfter(program, since, 'a cycle without the proxy');
    if (proxy.connects.length === tunnels) return cycle;
    if (Date.now() > deadline) throw new Error('every cycle still asked the proxy');
    since = cycle.checkAtMs;
  }
}

describe("the desktop's proxy settings", () => {
  let ca;
  let key;
  let server; // the probe server
  let updateServer;

  // The first probe cycle online and the start-up update check finding nothing, both carried by
  // `carrier` (a proxy that records the hosts it connected to) to the servers' test name.
  async function bothCarriedBy(program, carrier) {
    const first = await cycleAfter(program, 0, 'a first cycle');
    assert.equal(first.state, 'online', JSON.stringify(first));
    await waitFor(() => updaterLines(program).length, { timeout: 20000, what: 'the update check' });
    assert.match(updaterLines(program).join('\n'), /Updater: no update \(startup\)/);
    for (const s of [server, updateServer]) {
      assert.ok(carrier.connects.includes(`${TEST_HOST}:${port(s)}`), carrier.connects.join());
    }
  }

  before(async () => {
    ca = makeTestCa();
    key = makeReleaseKey();
    server = await startSteeredServer(ca, probe.ok(0, 200));
    updateServer = await startSteeredServer(ca, updates.noContent());
  });
  after(async () => {
    await updateServer?.close();
    await server?.close();
    key?.cleanup();
  });

  const launch = (dirs, probeUrl) =>
    startProgram({
      dirs,
      env: {
        ...DESKTOP_ONLY,
        VORNHUB_PROBE_URL: probeUrl,
        VORNHUB_APPS_ORIGIN: origin(updateServer),
        VORNHUB_UPDATE_ENDPOINT: `${origin(updateServer)}${UPDATE_PATH}`,
        VORNHUB_UPDATE_PUBKEY: key.pubkey,
        SSL_CERT_FILE: ca.caFile,
      },
    });

  test("a manual proxy carries the probe and the update check; 'none' goes direct at the next cycle", async () => {
    const proxy = await startConnectProxy();
    const dirs = makeUserDirs();
    writeDesktopProxy(dirs, { mode: 'manual', proxy: proxy.url });
    // localhost so that going direct stays on this machine; the update server is reached by a
    // name only the proxy knows.
    const program = await launch(dirs, server.origin.replace('127.0.0.1', 'localhost'));
    try {
      const first = await cycleAfter(program, 0, 'a first cycle');
      assert.equal(first.state, 'online', JSON.stringify(first));
      assert.ok(proxy.connects.includes(`localhost:${port(server)}`), proxy.connects.join());
      await waitFor(() => updaterLines(program).length, { timeout: 20000, what: 'the update check' });
      assert.match(updaterLines(program).join('\n'), /Updater: no update \(startup\)/);
      assert.ok(proxy.connects.includes(`${TEST_HOST}:${port(updateServer)}`), proxy.connects.join());

      writeDesktopProxy(dirs, { mode: 'none' });
      // The change reaches the program through a file monitor; a cycle already under way may
      // still have asked the proxy. Once one cycle went direct, the next must too.
      const settled = await cycleWithoutProxy(program, proxy);
      const tunnels = proxy.connects.length;
      const direct = await cycleAfter(program, settled.checkAtMs, 'a cycle after the switch');
      assert.equal(direct.state, 'online', JSON.stringify(direct));
      assert.equal(proxy.connects.length, tunnels, 'the proxy was not asked again');
    } finally {
      await program.stop();
      await proxy.close();
    }
  });

  test('a PAC file served over loopback HTTP names the proxy', async () => {
    const proxy = await startConnectProxy();
    const { port: proxyPort } = new URL(proxy.url);
    proxy.pac = `function FindProxyForURL(url, host) {
      return host == "${TEST_HOST}" ? "PROXY 127.0.0.1:${proxyPort}" : "DIRECT";
    }`;
    const dirs = makeUserDirs();
    writeDesktopProxy(dirs, { mode: 'auto', pacUrl: `${proxy.url}/proxy.pac` });
    const program = await launch(dirs, origin(server));
    try {
      await bothCarriedBy(program, proxy);
      assert.ok(proxy.pacFetches > 0, 'the PAC file was read');
    } finally {
      await program.stop();
      await proxy.close();
    }
  });

  test('a proxy that wants a log-in: the 407 text without one, online with the settings\' one', async () => {
    const proxy = await startConnectProxy('tunnel', { login: `${LOGIN.user}:${LOGIN.password}` });
    const proxyAt = new URL(proxy.url).host;
    const dirs = makeUserDirs();
    writeDesktopProxy(dirs, { mode: 'manual', proxy: proxy.url });
    const program = await launch(dirs, origin(server));
    try {
      const refused = await cycleAfter(program, 0, 'a first cycle');
      assert.equal(refused.state, 'offline');
      assert.equal(refused.httpStatus, null);
      await waitFor(() => updaterLines(program).length, { timeout: 20000, what: 'the update check' });
      const [line] = updaterLines(program);
      assert.ok(
        line.endsWith(`Updater: check failed (startup): error sending request for url (${origin(updateServer)}${UPDATE_PATH}): the proxy ${proxyAt} requires a log-in (407)`),
        line,
      );
      // An application card's error: its manifest is fetched through the same proxy.
      assert.deepEqual(await program.invoke('apps_install', { id: 'vornpos' }), {
        ok: false,
        error: `error sending request for url (${origin(updateServer)}${POS_MANIFEST}): the proxy ${proxyAt} requires a log-in (407)`,
      });

      // A wrong password is refused once and said so, not offered again until the time runs out.
      writeDesktopProxy(dirs, { mode: 'manual', proxy: proxy.url, login: { ...LOGIN, password: 'wrong' } });
      await new Promise((r) => setTimeout(r, 1000));
      const asked = Date.now();
      assert.deepEqual(await program.invoke('apps_install', { id: 'vornpos' }), {
        ok: false,
        error: `error sending request for url (${origin(updateServer)}${POS_MANIFEST}): the proxy ${proxyAt} requires a log-in (407)`,
      });
      assert.ok(Date.now() - asked < 5000, `the refusal took ${Date.now() - asked} ms`);

      writeDesktopProxy(dirs, { mode: 'manual', proxy: proxy.url, login: LOGIN });
      // A cycle under way when the change landed still goes without the log-in.
      const online = await waitFor(async () => {
        const cycle = await cycleAfter(program, Date.now(), 'a cycle with the log-in');
        return cycle.state === 'online' && cycle;
      }, { timeout: 30000, interval: 0, what: 'a cycle online with the log-in' });
      assert.ok(proxy.connects.includes(`${TEST_HOST}:${port(server)}`), proxy.connects.join());
      assert.ok(!program.log().includes(LOGIN.password), 'the password stays out of the log');
    } finally {
      await program.stop();
      await proxy.close();
    }
  });

  test("the desktop's SOCKS 5 proxy carries the probe and the update check", async () => {
    const socks = await startSocksProxy();
    const dirs = makeUserDirs();
    writeDesktopProxy(dirs, { mode: 'manual', socks });
    // Both servers are reached by a name only the proxy knows.
    const program = await launch(dirs, origin(server));
    try {
      await bothCarriedBy(program, socks);
    } finally {
      await program.stop();
      await socks.close();
    }
  });

  test("GNOME's proxy log-in goes only to the proxy it is set for", async () => {
    // The log-in belongs to the HTTP proxy. First HTTPS goes through that one too, then through
    // another, which must never be handed the first one's log-in, neither asked nor unasked.
    const owner = await startConnectProxy('tunnel', { login: `${LOGIN.user}:${LOGIN.password}` });
    const other = await startConnectProxy('tunnel');
    const dirs = makeUserDirs();
    writeDesktopProxy(dirs, { mode: 'manual', proxy: owner.url, login: LOGIN });
    const program = await launch(dirs, origin(server));
    const secret = Buffer.from(`${LOGIN.user}:${LOGIN.password}`).toString('base64');
    try {
      const first = await cycleAfter(program, 0, 'a first cycle');
      assert.equal(first.state, 'online', JSON.stringify(first));
      assert.ok(owner.authorizations.some((a) => a.includes(secret)), 'the owner had the log-in');

      writeDesktopProxy(dirs, { mode: 'manual', proxy: other.url, httpProxy: owner.url, login: LOGIN });
      await new Promise((r) => setTimeout(r, 1000));
      const through = await cycleAfter(program, Date.now(), 'a cycle through the other proxy');
      assert.equal(through.state, 'online', JSON.stringify(through));
      assert.ok(other.connects.includes(`${TEST_HOST}:${port(server)}`), other.connects.join());
      // Asked for a log-in, the other proxy gets none either.
      other.login = 'someone:else';
      const refused = await cycleAfter(program, Date.now(), 'a cycle asked for a log-in');
      assert.equal(refused.state, 'offline', JSON.stringify(refused));
      assert.ok(other.refusedLogins > 0, 'the other proxy asked for a log-in');
      assert.ok(!other.authorizations.some((a) => a.includes(secret)), 'the log-in went to the other proxy');
    } finally {
      await program.stop();
      await owner.close();
      await other.close();
    }
  });
});

describe('a clock too wrong for the probe server\'s certificate', () => {
  let ca;
  let trusted; // a certificate that starts tomorrow, from the trusted CA
  let stranger; // the same, from a CA nobody trusts
  let expired; // one that ended yesterday, from the trusted CA
  let proxy;
  before(async () => {
    ca = makeTestCa();
    const tomorrow = new Date(Date.now() + DAY);
    trusted = await startSteeredServer(withCertificateFrom(ca, tomorrow), probe.ok(2 * DAY, 200));
    // Valid for five days from six days ago; the server's clock two days behind.
    expired = await startSteeredServer(withCertificateFrom(ca, new Date(Date.now() - 6 * DAY)), probe.ok(-2 * DAY, 200));
    stranger = await startSteeredServer(withCertificateFrom(makeTestCa(), tomorrow), probe.ok(2 * DAY, 200));
    // Steers which of the two servers the probe reaches.
    proxy = await startConnectProxy('tunnel');
  });
  after(async () => {
    await proxy?.close();
    await stranger?.close();
    await expired?.close();
    await trusted?.close();
  });

  test('the drift is read from a certificate not yet valid or expired, never from an untrusted one', async () => {
    const program = await startProgram({
      env: {
        VORNHUB_PROBE_URL: trusted.origin,
        SSL_CERT_FILE: ca.caFile,
        https_proxy: proxy.url,
        no_proxy: '',
        NO_PROXY: '',
      },
    });
    try {
      const early = await cycleAfter(program, 0, 'a first cycle');
      assert.equal(early.state, 'offline');
      assert.equal(early.httpStatus, null);
      assert.ok(Math.abs(early.driftMs - 2 * DAY) < 5000, JSON.stringify(early));
      assert.ok(Math.abs(early.serverTimeMs - (early.checkAtMs + 2 * DAY)) < 5000);
      await program.driver.executeScript("location.hash = '#/start'");
      const warning = await waitFor(
        () => program.driver.findElements(By.css('.drift-warn')).then((els) => (els.length ? els[0].getText() : null)),
        { what: 'the drift warning' },
      );
      assert.match(warning, /Time drift is more than 5 minutes!/);

      proxy.mode = { to: Number(port(expired)) };
      const late = await cycleAfter(program, Date.now(), 'a cycle to the expired certificate');
      assert.equal(late.state, 'offline');
      assert.equal(late.httpStatus, null);
      // The drift is told as a size; the server time says which way.
      assert.ok(Math.abs(late.driftMs - 2 * DAY) < 5000, JSON.stringify(late));
      assert.ok(Math.abs(late.serverTimeMs - (late.checkAtMs - 2 * DAY)) < 5000);
      assert.ok(expired.requests.length > 0, 'the probe reached the server behind the expired certificate');

      proxy.mode = { to: Number(port(stranger)) };
      const untrusted = await cycleAfter(program, Date.now(), 'a cycle to the untrusted server');
      assert.equal(untrusted.state, 'offline');
      assert.equal(untrusted.httpStatus, null);
      assert.equal(untrusted.serverTimeMs, null);
      assert.equal(untrusted.driftMs, null);
      assert.ok(stranger.requests.length === 0, 'no request reached the untrusted server');
    } finally {
      await program.stop();
    }
  });
});
