// The reachability probe behind an https_proxy: only the server's own answer counts, never the
// proxy's reply to CONNECT.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram } from './lib/program.mjs';
import { makeTestCa } from './lib/tls.mjs';
import { connectionStatus as status, cycleAfter, probe, startConnectProxy, startSteeredServer } from './lib/monitors_fixture.mjs';

const SIX_MINUTES = 6 * 60 * 1000;

describe('connection probe through a CONNECT proxy', () => {
  let ca;
  let server;
  let stranger; // a server whose certificate no trusted authority signed
  let proxy;
  before(async () => {
    ca = makeTestCa();
    server = await startSteeredServer(ca, probe.ok(SIX_MINUTES, 503));
    stranger = await startSteeredServer(makeTestCa(), probe.ok(0, 200));
    proxy = await startConnectProxy('tunnel');
  });
  after(async () => {
    await proxy?.close();
    await stranger?.close();
    await server?.close();
  });

  test('the state, status and drift come from the server behind the tunnel, or are unknown', async () => {
    const program = await startProgram({
      env: {
        VORNHUB_PROBE_URL: server.origin,
        SSL_CERT_FILE: ca.caFile,
        https_proxy: proxy.url,
        no_proxy: '',
        NO_PROXY: '',
      },
    });
    try {
      const cases = [
        {
          what: 'tunnel, server answers 503',
          mode: 'tunnel',
          check: (p) => {
            assert.equal(p.state, 'offline');
            assert.equal(p.httpStatus, 503);
            assert.ok(Math.abs(p.driftMs - SIX_MINUTES) < 3000, `drift ${p.driftMs}`);
          },
        },
        {
          what: 'proxy refuses the tunnel',
          mode: 'refuse',
          check: (p) => {
            assert.equal(p.state, 'offline');
            assert.equal(p.httpStatus, null);
            assert.equal(p.serverTimeMs, null);
            assert.equal(p.driftMs, null);
          },
        },
        {
          what: 'tunnel to a server with an untrusted certificate',
          mode: { to: Number(new URL(stranger.origin).port) },
          check: (p) => {
            assert.equal(p.state, 'offline');
            assert.equal(p.httpStatus, null);
            assert.equal(p.driftMs, null);
          },
        },
      ];
      // Every row runs, so a failure report shows the whole table.
      const failures = [];
      for (const c of cases) {
        proxy.mode = c.mode;
        const served = server.requests.length;
        const p = await cycleAfter(program, Date.now(), `a cycle with ${c.what}`);
        try {
          c.check(p);
          if (c.mode === 'tunnel') assert.ok(server.requests.length > served, 'the server was asked');
        } catch (e) {
          failures.push(`${c.what}: ${e.message.split('\n')[0]} in ${JSON.stringify(p)}`);
        }
      }
      assert.deepEqual(failures, []);
      // Every cycle went through the proxy (the update check goes there too).
      const probes = proxy.connects.filter((to) => to === new URL(server.origin).host);
      assert.ok(probes.length >= cases.length, `${probes.length} tunnels asked for the server`);
    } finally {
      await program.stop();
    }
  });
});
