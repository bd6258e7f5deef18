// What a server (or whoever answers in its place) can make the program's requests do: documents
// read within bounds, a manifest fetch stopped by Cancel, the probe over HTTPS on every hop, and
// the proxy chosen again for every redirect hop.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { POS_MANIFEST } from './lib/apps_fixture.mjs';
import { makeUserDirs, startProgram, waitFor } from './lib/program.mjs';
import { TEST_HOST, makeTestCa, withCertificateFrom } from './lib/tls.mjs';
import {
  UPDATE_PATH,
  cycleAfter,
  linesMatching,
  probe,
  startConnectProxy,
  startSteeredServer,
} from './lib/monitors_fixture.mjs';

const DAY = 24 * 3600 * 1000;
const NO_PROXY_VARIABLES = {
  https_proxy: undefined, HTTPS_PROXY: undefined, http_proxy: undefined,
  all_proxy: undefined, ALL_PROXY: undefined, no_proxy: undefined, NO_PROXY: undefined,
};

// Resolves to what `promise` gives, or to 'still waiting' after `ms`: a hang fails the assertion
// instead of the whole run.
const within = (promise, ms) =>
  Promise.race([promise, new Promise((r) => setTimeout(() => r('still waiting'), ms))]);

// Writes a body for as long as the client reads it; `sent()` tells how much went out.
function endless() {
  let sent = 0;
  const handler = (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    const chunk = Buffer.alloc(64 * 1024, ' ');
    const pump = () => {
      while (!res.destroyed && res.write(chunk)) sent += chunk.length;
      if (!res.destroyed) res.once('drain', pump);
    };
    pump();
  };
  return { handler, sent: () => sent };
}

// A plain-HTTP server answering 200 with a Date two days ahead; counts what it was asked.
function startClearServer() {
  return new Promise((resolve) => {
    const fixture = { requests: 0 };
    const server = createServer((req, res) => {
      fixture.requests += 1;
      probe.ok(2 * DAY, 200)(req, res);
    });
    server.listen(0, '127.0.0.1', () => {
      fixture.origin = `http://127.0.0.1:${server.address().port}`;
      fixture.close = () => new Promise((r) => server.close(r));
      resolve(fixture);
    });
  });
}

describe('answers read within bounds', () => {
  let ca;
  let server;
  let program;
  let routes = {};
  before(async () => {
    ca = makeTestCa();
    server = await startSteeredServer(ca, (req, res) => {
      const route = routes[req.url];
      if (route) return route(req, res);
      res.writeHead(404);
      res.end();
    });
    program = await startProgram({
      env: {
        ...NO_PROXY_VARIABLES,
        SSL_CERT_FILE: ca.caFile,
        VORNHUB_APPS_ORIGIN: server.origin,
        VORNHUB_FETCH_PATTERNS: `${server.origin}/*`,
      },
    });
  });
  after(async () => {
    await program?.stop();
    await server?.close();
  });

  const install = () => program.invoke('apps_install', { id: 'vornpos' });

  test('an application manifest is read to 1 MiB at most, announced or not', async () => {
    const url = `${server.origin}${POS_MANIFEST}`;
    const tooLarge = { ok: false, error: `Manifest fetch failed: ${url}: larger than 1048576 bytes` };
    routes[POS_MANIFEST] = (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(`{"versionLabel":"3.8.1","x":"${'x'.repeat(2 * 1024 * 1024)}"}`);
    };
    assert.deepEqual(await within(install(), 15000), tooLarge);
    const drip = endless();
    routes[POS_MANIFEST] = drip.handler;
    assert.deepEqual(await within(install(), 15000), tooLarge);
    assert.ok(drip.sent() < 16 * 1024 * 1024, `${drip.sent()} bytes were sent`);
  });

  test('Cancel stops a manifest fetch that hangs, and the card is free again', async () => {
    let asked = 0;
    routes[POS_MANIFEST] = (req, res) => {
      asked += 1;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.write('{"versionLabel":'); // and nothing more
    };
    const running = install();
    await waitFor(() => asked > 0, { what: 'the manifest request' });
    assert.deepEqual(await program.invoke('apps_cancel', { id: 'vornpos' }), { ok: true, value: null });
    assert.deepEqual(await within(running, 5000), { ok: false, error: 'Download cancelled.' });
    routes[POS_MANIFEST] = undefined;
    assert.deepEqual(await within(install(), 10000), {
      ok: false,
      error: `Manifest fetch failed: ${server.origin}${POS_MANIFEST} (404 Not Found)`,
    });
  });

  test("a page fetch's answer is read to 8 MiB at most", async () => {
    routes['/small'] = (req, res) => res.end('x'.repeat(1024 * 1024));
    const small = await program.invoke('plugin:http|fetch', { url: `${server.origin}/small` });
    assert.equal(small.ok, true, small.error);
    assert.equal(small.value.body.length, 1024 * 1024);
    const drip = endless();
    routes['/endless'] = drip.handler;
    const url = `${server.origin}/endless`;
    assert.deepEqual(await within(program.invoke('plugin:http|fetch', { url }), 15000), {
      ok: false,
      error: `the answer of ${url} is larger than 8388608 bytes`,
    });
    assert.ok(drip.sent() < 32 * 1024 * 1024, `${drip.sent()} bytes were sent`);
  });
});

describe('the probe and its redirects', () => {
  let ca;
  let clear;
  before(async () => {
    ca = makeTestCa();
    clear = await startClearServer();
  });
  after(async () => {
    await clear?.close();
  });

  const redirecting = (to) => (req, res) => {
    res.writeHead(302, { Location: to });
    res.end();
  };

  test('a redirect to plain HTTP is no answer, in the normal request and the clock reading', async () => {
    const trusted = await startSteeredServer(ca, redirecting(`${clear.origin}/`));
    // A certificate that starts tomorrow: the clock is read by the request that skips its dates.
    const early = await startSteeredServer(withCertificateFrom(ca, new Date(Date.now() + DAY)),
      redirecting(`${clear.origin}/`));
    try {
      for (const [what, server] of [['the normal request', trusted], ['the clock reading', early]]) {
        const program = await startProgram({
          env: { ...NO_PROXY_VARIABLES, VORNHUB_PROBE_URL: server.origin, SSL_CERT_FILE: ca.caFile },
        });
        try {
          const p = await cycleAfter(program, 0, `a cycle of ${what}`);
          assert.equal(p.state, 'offline', `${what}: ${JSON.stringify(p)}`);
          assert.equal(p.httpStatus, null, what);
          assert.equal(p.driftMs, null, `${what}: the clear-text hop's Date was taken`);
          assert.ok(server.requests.length > 0, `${what}: the HTTPS server was asked`);
        } finally {
          await program.stop();
        }
      }
      assert.equal(clear.requests, 0, 'the clear-text server was asked');
    } finally {
      await trusted.close();
      await early.close();
    }
  });

  test('every redirect hop gets the proxy its own address is given', async () => {
    // 127.0.0.1 is reached directly, TEST_HOST only through the proxy.
    const proxy = await startConnectProxy();
    const server = await startSteeredServer(ca, null);
    const at = (host) => server.origin.replace('127.0.0.1', host);
    server.behave = (req, res) => {
      if (req.url === '/in') return redirecting(`${at(TEST_HOST)}/probe`)(req, res);
      if (req.url === UPDATE_PATH) return redirecting(`${server.origin}/update`)(req, res);
      if (req.url === '/update') {
        res.writeHead(204);
        return res.end();
      }
      return probe.ok(0, 200)(req, res);
    };
    const program = await startProgram({
      dirs: makeUserDirs(),
      env: {
        ...NO_PROXY_VARIABLES,
        https_proxy: proxy.url,
        no_proxy: '127.0.0.1',
        VORNHUB_PROBE_URL: `${server.origin}/in`,
        VORNHUB_UPDATE_ENDPOINT: `${at(TEST_HOST)}${UPDATE_PATH}`,
        SSL_CERT_FILE: ca.caFile,
      },
    });
    try {
      // Direct to 127.0.0.1, then through the proxy to the name only it knows.
      const p = await cycleAfter(program, 0, 'a first cycle');
      assert.equal(p.state, 'online', JSON.stringify(p));
      const port = new URL(server.origin).port;
      assert.ok(proxy.connects.includes(`${TEST_HOST}:${port}`), proxy.connects.join());
      // Through the proxy to the name, then directly to 127.0.0.1, which the proxy never sees.
      await waitFor(() => linesMatching(program.log(), /\] Updater: /).length, { timeout: 20000, what: 'the update check' });
      assert.match(linesMatching(program.log(), /\] Updater: /).join('\n'), /Updater: no update \(startup\)/);
      assert.ok(server.requests.some((r) => r.url === '/update'), 'the redirect was followed');
      assert.deepEqual(proxy.connects.filter((to) => to.startsWith('127.0.0.1')), []);
    } finally {
      await program.stop();
      await proxy.close();
      await server.close();
    }
  });
});
