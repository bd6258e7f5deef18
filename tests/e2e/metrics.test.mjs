// The health file read by a real node_exporter (Debian's prometheus-node-exporter) on a loopback
// port, its textfile collector on the folder a managed policy names: its /metrics carries the
// program's gauges and they follow the till (drift, an installer that ends badly, the probe server
// taken away). `vornhub --status` asks the same instance over the session bus, with no display.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appsPageEnv, appsWorkspace, installersEnded, installPos, makeSigner, POS_MANIFEST } from './lib/apps_fixture.mjs';
import { BINARY, freePort, startProgram, waitFor } from './lib/program.mjs';
import { startHttpsServer } from './lib/tls.mjs';
import { probe } from './lib/monitors_fixture.mjs';

const SIX_MINUTES = 6 * 60 * 1000;
// A probe cycle is at most 5 s of pause and 10 s of request; the file follows within 10 s and the
// writer's look of 2 s.
const CYCLE_MS = 15000;
const WRITE_MS = 12000;

// Every sample of the exposition text: { 'name{labels}': value }.
const samples = (text) =>
  Object.fromEntries(
    text
      .split('\n')
      .filter((l) => l && !l.startsWith('#'))
      .map((l) => {
        const i = l.lastIndexOf(' ');
        return [l.slice(0, i), Number(l.slice(i + 1))];
      }),
  );

const status = () =>
  spawnSync(BINARY, ['--status'], { encoding: 'utf8', timeout: 20000, env: { ...process.env, DISPLAY: '' } });

describe('health for node_exporter', () => {
  const { ca, work, programTmp, dirs } = appsWorkspace('vornhub-metrics-');
  const { publicKey, sign } = makeSigner(work);
  const failing = Buffer.from('#!/bin/sh\nexit 3\n');
  const failingSignature = sign(failing, { name: 'fails.run' });
  const metricsDir = mkdtempSync(join(tmpdir(), 'vornhub-textfile-'));
  const policyDir = mkdtempSync(join(tmpdir(), 'vornhub-policy-'));
  let behave = probe.ok(0);
  let https;
  let exporter;
  let program;
  let scrapeUrl;

  const handler = (req, res) => {
    if (req.url === '/probe') return behave(req, res);
    if (req.url === POS_MANIFEST) {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({
        versionNumber: '3.8.1',
        versionLabel: '3.8.1',
        platforms: { linux: { url: `${https.origin}/dl/fails.run`, signature: failingSignature } },
      }));
    }
    if (req.url === '/dl/fails.run') return res.end(failing);
    res.writeHead(404);
    res.end('missing');
  };

  const scrape = async () => samples(await (await fetch(scrapeUrl)).text());
  // The scraped samples once `check` holds for them.
  const scrapeWhen = async (check, what, timeout) => {
    let last = {};
    try {
      return await waitFor(async () => {
        last = await scrape();
        return check(last) && last;
      }, { timeout, interval: 250, what });
    } catch (err) {
      err.message += `; last scrape: ${JSON.stringify(last)}`;
      throw err;
    }
  };

  before(async () => {
    installPos('3.7.2');
    https = await startHttpsServer(ca, handler);
    mkdirSync(join(policyDir, 'managed'));
    writeFileSync(join(policyDir, 'managed', '10-monitoring.json'), JSON.stringify({ metricsDirectory: metricsDir }));
    const port = await freePort();
    exporter = spawn('prometheus-node-exporter', [
      `--web.listen-address=127.0.0.1:${port}`,
      '--collector.disable-defaults',
      '--collector.textfile',
      `--collector.textfile.directory=${metricsDir}`,
    ], { stdio: 'ignore' });
    scrapeUrl = `http://127.0.0.1:${port}/metrics`;
    await waitFor(() => fetch(scrapeUrl).then((r) => r.ok, () => false), { timeout: 20000, what: 'node_exporter' });
    program = await startProgram({
      dirs,
      env: { ...appsPageEnv({ ca, origin: https.origin, publicKey, programTmp }), VORNHUB_POLICY_DIR: policyDir },
    });
  });

  after(async () => {
    await program?.stop();
    exporter?.kill();
    await https?.close();
    rmSync('/opt/vornpos', { recursive: true, force: true });
    for (const d of [work, metricsDir, policyDir, dirs.root]) rmSync(d, { recursive: true, force: true });
  });

  test('the gauges reach node_exporter, follow the till, and --status says the same', async () => {
    const online = await scrapeWhen(
      (s) => s.vornhub_online === 1 && s['vornhub_app_installed{app="vornpos"}'] === 1,
      'the program online and VORN POS detected',
      CYCLE_MS + WRITE_MS,
    );
    const file = `vornhub-${process.getuid()}.prom`;
    assert.deepEqual(readdirSync(metricsDir), [file]);
    assert.equal(statSync(join(metricsDir, file)).mode & 0o777, 0o644);
    assert.equal(online['node_textfile_scrape_error'], 0);
    assert.equal(online['vornhub_info{version="0.1.0"}'], 1);
    assert.equal(online.vornhub_probe_http_status, 200);
    assert.ok(online.vornhub_clock_drift_seconds < 5, `drift ${online.vornhub_clock_drift_seconds}`);
    assert.ok(Math.abs(online.vornhub_last_probe_timestamp_seconds - Date.now() / 1000) < 30);
    assert.equal(online['vornhub_app_update_available{app="vornpos"}'], 1);
    assert.deepEqual(
      Object.keys(online).filter((k) => k.startsWith('vornhub_app_version_info{app="vornpos"')),
      ['vornhub_app_version_info{app="vornpos",installed="3.7.2",latest="3.8.1"}'],
    );
    assert.equal(online['vornhub_app_installer_failed{app="vornpos"}'], 0);
    assert.equal(online.vornhub_self_update_available, 0);
    const mounts = Object.keys(online).filter((k) => k.startsWith('vornhub_disk_available_bytes{mount="'));
    assert.equal(mounts.length, 1);
    const low = online[mounts[0].replace('available_bytes', 'low')];

    const calm = status();
    const calmJson = JSON.parse(calm.stdout);
    assert.deepEqual([calm.status, calmJson.status], low ? [1, 'warning'] : [0, 'ok']);
    assert.equal(calmJson.online, true);
    assert.equal(calmJson.version, '0.1.0');
    assert.equal(calmJson.disks.length, 1);

    // The clock six minutes off: a warning for --status too.
    behave = probe.ok(SIX_MINUTES);
    const drifted = await scrapeWhen(
      (s) => s.vornhub_clock_drift_seconds > 355,
      'the drift in the file',
      CYCLE_MS + WRITE_MS,
    );
    assert.ok(drifted.vornhub_clock_drift_seconds < 365);
    const warned = status();
    assert.equal(warned.status, 1, warned.stderr);
    assert.ok(JSON.parse(warned.stdout).warnings.includes('clock drift'));
    behave = probe.ok(0);

    // An installer that ends badly.
    assert.deepEqual(await program.invoke('apps_update', { id: 'vornpos' }), { ok: true, value: null });
    await installersEnded(program, 1);
    await scrapeWhen((s) => s['vornhub_app_installer_failed{app="vornpos"}'] === 1, 'the failed installer', WRITE_MS + 5000);
    assert.ok(JSON.parse(status().stdout).warnings.includes('installer failed: vornpos'));

    // The probe server taken away: offline within two probe cycles and the write interval.
    const gone = Date.now();
    await https.close();
    https = null;
    const offline = await scrapeWhen((s) => s.vornhub_online === 0, 'offline in the file', 2 * CYCLE_MS + WRITE_MS);
    console.log(`offline in the file ${Date.now() - gone} ms after the probe server went`);
    assert.equal(offline.vornhub_probe_http_status, undefined);
    assert.equal(offline.vornhub_clock_drift_seconds, undefined);
    const away = status();
    assert.equal(away.status, 1);
    assert.ok(JSON.parse(away.stdout).warnings.includes('offline'));
  });
});
