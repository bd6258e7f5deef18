// The self-update check in the real program against a loopback update server with a release key
// made by minisign for this run.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer as createHttpServer } from 'node:http';
import { startProgram, waitFor } from './lib/program.mjs';
import { makeTestCa } from './lib/tls.mjs';
import {
  PLATFORM_TARGET,
  UPDATE_PATH,
  linesMatching,
  makeReleaseKey,
  manifest,
  startIdleMonitor,
  startSteeredServer,
  updates,
} from './lib/monitors_fixture.mjs';

const NOTICE = 'Update available: v0.2.0. You can update your VORN Hub.';
// The newest status message (its box may be too narrow to show it whole).
const statusMessage = (driver) =>
  driver.executeScript("return document.querySelector('.status-message')?.textContent ?? null");
const updaterLines = (program) =>
  linesMatching(program.log(), /\] Updater: /).map((l) => l.replace(/^\d+ /, ''));

describe('self-update check', () => {
  let ca;
  let key;
  let server;
  let idle;
  before(async () => {
    ca = makeTestCa();
    key = makeReleaseKey();
    server = await startSteeredServer(ca, updates.noContent());
    idle = await startIdleMonitor();
  });
  after(async () => {
    await server?.close();
    await idle?.stop();
    key?.cleanup();
  });

  const launch = () =>
    startProgram({
      env: {
        VORNHUB_UPDATE_ENDPOINT: `${server.origin}${UPDATE_PATH}`,
        VORNHUB_UPDATE_PUBKEY: key.pubkey,
        SSL_CERT_FILE: ca.caFile,
        XDG_SESSION_TYPE: 'wayland',
      },
    });

  // One idle period, then activity again; resolves once the program has seen both.
  async function idlePeriod(program, n) {
    idle.set(25000);
    await waitFor(() => linesMatching(program.log(), /User became idle/).length >= n, { timeout: 20000, what: `idle period ${n}` });
    idle.set(3000);
    await waitFor(() => linesMatching(program.log(), /User became active/).length >= n, { timeout: 20000, what: `active after ${n}` });
  }

  test('an update found at start-up reaches the status bar once, and no check follows', async () => {
    server.behave = updates.json(manifest(key));
    idle.set(0);
    const program = await launch();
    try {
      const { driver } = program;
      await waitFor(async () => (await statusMessage(driver)) === NOTICE, {
        timeout: 20000,
        what: 'the update notice',
      });
      assert.deepEqual(updaterLines(program), [
        '[INFO] Updater: update available (startup): 0.2.0 (current 0.1.0)',
      ]);
      const asked = server.requests.length;
      assert.equal(server.requests.at(-1).url, UPDATE_PATH);
      await idlePeriod(program, 1);
      await waitFor(() => linesMatching(program.log(), /Nav badges: emitting \(active\)/).length === 1, { what: 'the active badges' });
      assert.equal(server.requests.length, asked, 'no check after an update was found');
      assert.equal(updaterLines(program).length, 1);
    } finally {
      await program.stop();
    }
  });

  test('no update, equal version, missing platform and an oversized manifest each give their line', async () => {
    server.behave = updates.noContent();
    idle.set(0);
    const program = await launch();
    try {
      await waitFor(() => updaterLines(program).length === 1, { what: 'the start-up check' });
      const steps = [
        [updates.json(manifest(key, { version: '0.1.0' })), '[INFO] Updater: no update (idle)'],
        [updates.json(manifest(key, { target: 'plan9-mips' })),
          `[WARN] Updater: check failed (idle): the platform \`${PLATFORM_TARGET}\` was not found in the update manifest`],
        // Whoever answers the endpoint cannot name a release the key's owner did not sign.
        [updates.json(manifest(key, { version: '9.9.9-call-0800-555-0100', signedAs: '0.2.0' })),
          `[WARN] Updater: check failed (idle): the update manifest's signature for \`${PLATFORM_TARGET}\` is for version 0.2.0, not 9.9.9-call-0800-555-0100`],
        [updates.huge(), '[WARN] Updater: check failed (idle): the update manifest is larger than 1048576 bytes'],
      ];
      for (const [i, [behave]] of steps.entries()) {
        server.behave = behave;
        await idlePeriod(program, i + 1);
        await waitFor(() => updaterLines(program).length === i + 2, { what: `the check of idle period ${i + 1}` });
      }
      assert.deepEqual(updaterLines(program), ['[INFO] Updater: no update (startup)', ...steps.map(([, line]) => line)]);
      assert.equal(await statusMessage(program.driver), 'VORN Hub is ready.');
    } finally {
      await program.stop();
    }
  });

  test('every redirect hop of the manifest fetch stays on HTTPS', async () => {
    // The same manifest in clear text, where a network attacker could have written it.
    const clear = createHttpServer(updates.json(manifest(key)));
    await new Promise((r) => clear.listen(0, '127.0.0.1', r));
    const clearUrl = `http://127.0.0.1:${clear.address().port}${UPDATE_PATH}`;
    const redirectTo = (location) => (req, res) => {
      if (req.url !== UPDATE_PATH) return updates.json(manifest(key))(req, res);
      res.writeHead(302, { Location: location });
      res.end();
    };
    server.behave = redirectTo(clearUrl);
    idle.set(0);
    const program = await launch();
    try {
      await waitFor(() => updaterLines(program).length === 1, { what: 'the start-up check' });
      assert.match(updaterLines(program)[0], /^\[WARN\] Updater: check failed \(startup\): .*HTTPS/);
      assert.notEqual(await statusMessage(program.driver), NOTICE);
      // A redirect that stays on HTTPS is still followed.
      server.behave = redirectTo(`${server.origin}/moved/latest.json`);
      await idlePeriod(program, 1);
      await waitFor(() => updaterLines(program).length === 2, { what: 'the check of the idle period' });
      assert.equal(updaterLines(program)[1], '[INFO] Updater: update available (idle): 0.2.0 (current 0.1.0)');
      assert.equal(server.requests.at(-1).url, '/moved/latest.json');
    } finally {
      await program.stop();
      await new Promise((r) => clear.close(r));
    }
  });
});
