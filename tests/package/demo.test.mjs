// The servers of `make demo`, with the real program pointed at them through its settings: the
// install and the update a newcomer clicks through work, and the update manifest and the probe
// answer as the monitors expect.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { get } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { APPS, NEWER_VERSION, UPDATE_PATH, installApp, startDemoServers } from '../../demo/servers.mjs';
import { startProgram, waitFor } from '../e2e/lib/program.mjs';

function fetchWithCa(url, ca) {
  return new Promise((resolve, reject) => {
    get(url, { ca: readFileSync(ca) }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}

describe('demo servers', () => {
  if (process.env.VORNHUB_PRIVATE_OPT !== '1') throw new Error('needs the private /opt of tests/harness/desktop-session.sh');
  const work = mkdtempSync(join(tmpdir(), 'vornhub-demo-'));
  const programTmp = join(work, 'tmp');
  mkdirSync(programTmp);
  let servers;
  let program;

  before(async () => {
    servers = await startDemoServers(work);
    for (const app of APPS) if (app.installed) installApp(app, app.installed);
    program = await startProgram({ env: { ...servers.env, TMPDIR: programTmp } });
  });

  after(async () => {
    await program?.stop();
    await servers?.close();
    for (const app of APPS) rmSync(app.dir.split('/').slice(0, 3).join('/'), { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
    if (servers) rmSync(servers.ca.dir, { recursive: true, force: true });
  });

  test('the program installs VORN POS and updates VORN Office from the demo apps server', async () => {
    const status = async () => {
      const cards = await program.invoke('apps_get_apps_with_status');
      assert.equal(cards.ok, true, cards.error);
      return Object.fromEntries(cards.value.map((c) => [c.id, [c.status.installed, c.status.installed_version, c.status.latest_version, c.status.update_available]]));
    };
    assert.deepEqual(await status(), { vornpos: [false, null, null, false], vornoffice: [true, '20', '21', true] });

    assert.deepEqual(await program.invoke('apps_install', { id: 'vornpos' }), { ok: true, value: null });
    assert.deepEqual(await program.invoke('apps_update', { id: 'vornoffice' }), { ok: true, value: null });
    await waitFor(async () => {
      const s = await status();
      return s.vornpos[1] === '38' && s.vornoffice[1] === '21' && s;
    }, { timeout: 20000, what: 'the demo installers to finish' });
    assert.deepEqual(await status(), { vornpos: [true, '38', '38', false], vornoffice: [true, '21', '21', false] });
    // The program's own release, signed as this program at that version, is announced.
    await waitFor(() => program.log().includes(`[INFO] Updater: update available (startup): ${NEWER_VERSION} (current `), {
      what: 'the update notice of the demo release',
    });
  });

  test('the update manifest announces a newer version, signed for this platform; the probe answers with its date', async () => {
    const update = await fetchWithCa(servers.env.VORNHUB_UPDATE_ENDPOINT, servers.env.SSL_CERT_FILE);
    assert.equal(update.status, 200);
    assert.ok(servers.env.VORNHUB_UPDATE_ENDPOINT.endsWith(UPDATE_PATH));
    const manifest = JSON.parse(update.body);
    assert.equal(manifest.version, NEWER_VERSION);
    assert.ok(!Number.isNaN(Date.parse(manifest.pub_date)));
    const target = `linux-${execFileSync('uname', ['-m'], { encoding: 'utf8' }).trim()}`;
    const entry = manifest.platforms[target];
    assert.ok(entry, `an entry for ${target}`);

    // The signature verifies under the configured key with minisign itself.
    const pkg = await fetchWithCa(entry.url, servers.env.SSL_CERT_FILE);
    assert.equal(pkg.status, 200);
    writeFileSync(join(work, 'package'), pkg.body);
    writeFileSync(join(work, 'package.minisig'), Buffer.from(entry.signature, 'base64'));
    writeFileSync(join(work, 'update.pub'), Buffer.from(servers.env.VORNHUB_UPDATE_PUBKEY, 'base64'));
    const verified = execFileSync('minisign', ['-V', '-p', join(work, 'update.pub'), '-m', join(work, 'package')], { encoding: 'utf8' });
    assert.match(verified, new RegExp(`^Trusted comment: timestamp:\\d+\\tfile:vornhub_${NEWER_VERSION}_demo\\.deb\\tapp:vornhub\\tversion:${NEWER_VERSION}$`, 'm'));

    const probe = await fetchWithCa(servers.env.VORNHUB_PROBE_URL, servers.env.SSL_CERT_FILE);
    assert.equal(probe.status, 200);
    assert.ok(Math.abs(Date.parse(probe.headers.date) - Date.now()) < 5000, probe.headers.date);
    servers.probe.offline = true;
    await assert.rejects(fetchWithCa(servers.env.VORNHUB_PROBE_URL, servers.env.SSL_CERT_FILE));
    servers.probe.offline = false;
  });
});
