// Managed applications through the real program: manifests from an HTTPS apps server on
// loopback, installed versions read from /opt (private to the test run), installers downloaded,
// checked against a key made for the run and started.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appsWorkspace, foreignDescriptors, installersEnded, installPos, makeSigner, POS_MANIFEST } from './lib/apps_fixture.mjs';
import { startProgram, waitFor } from './lib/program.mjs';
import { startHttpsServer } from './lib/tls.mjs';

const OFFICE_MANIFEST = '/VORNOffice/.latest.json';

describe('managed applications', () => {
  const { ca, work, markers, programTmp, dirs, downloads, installer } = appsWorkspace('vornhub-apps-');
  const tampered = Buffer.from(`#!/bin/sh\necho tampered > "${markers}/tampered"\n`);
  const { publicKey, sign } = makeSigner(work);
  const signature = sign(installer);
  // Signed as a release would be, its comment naming the file too.
  const signedAsSetup = sign(installer, { name: 'VORNPOS-3.8.1.run' });
  const otherKey = makeSigner(work, 'other');
  const signedByOther = otherKey.sign(installer);
  // A manifest offering VORN POS 3.8.1 (or `version`) with the installer at `url`.
  const signedEntry = (url, sig = signature, version = '3.8.1') => ({
    versionLabel: version,
    platforms: { linux: { url, signature: sig } },
  });

  let https;
  let program;
  let requests = [];
  let manifests = {};
  // Installers seen to end so far: the next install of VORN POS waits for the one before.
  let ended = 0;

  const manifestUrl = (path) => `${https.origin}${path}`;
  const respondJson = (res, status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };
  const handler = (req, res) => {
    requests.push(req.url);
    const redirect = req.url.match(/^\/hop\/(\d+)$/);
    if (redirect) {
      const left = Number(redirect[1]);
      res.writeHead(302, { location: left > 0 ? `/hop/${left - 1}` : '/final.json' });
      return res.end();
    }
    if (req.url === '/final.json') return respondJson(res, 200, { versionLabel: '3.8.1' });
    if (req.url in manifests) {
      const m = manifests[req.url];
      if (m.redirects !== undefined) {
        res.writeHead(302, { location: `/hop/${m.redirects - 2}` });
        return res.end();
      }
      return respondJson(res, m.status ?? 200, m.body);
    }
    if (req.url.startsWith('/dl/forbidden')) return respondJson(res, 403, 'no');
    if (req.url.startsWith('/dl/tampered')) return res.end(tampered);
    if (req.url.startsWith('/dl/')) return res.end(installer);
    return respondJson(res, 404, 'missing');
  };

  before(async () => {
    https = await startHttpsServer(ca, handler);
    program = await startProgram({
      dirs,
      env: {
        SSL_CERT_FILE: ca.caFile,
        VORNHUB_APPS_ORIGIN: https.origin,
        VORNHUB_INSTALLER_PUBKEY: publicKey,
        TMPDIR: programTmp,
      },
    });
  });

  after(async () => {
    await program?.stop();
    await https?.close();
    rmSync('/opt/vornpos', { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  });

  beforeEach(() => {
    requests = [];
    manifests = {};
    rmSync('/opt/vornpos', { recursive: true, force: true });
    rmSync(downloads, { recursive: true, force: true });
    for (const f of readdirSync(markers)) rmSync(join(markers, f));
  });

  const install = (id) => program.invoke('apps_install', { id });
  const update = (id) => program.invoke('apps_update', { id });
  const rejected = (error) => ({ ok: false, error });

  test('cards: nothing installed means no request at all', async () => {
    const cards = await program.invoke('apps_get_apps_with_status');
    assert.equal(cards.ok, true);
    assert.deepEqual(cards.value.map((c) => [c.id, c.name, c.status.installed, c.status.latest_version, c.status.update_available]), [
      ['vornpos', 'VORN POS', false, null, false],
      ['vornoffice', 'VORN Office', false, null, false],
    ]);
    assert.deepEqual(requests, []);
    assert.match(program.log(), /\[INFO\] apps_get_apps_with_status\n[0-9]+ \[INFO\] get_apps_with_status \[\{"id":"vornpos"/);
  });

  test('cards: an installed VORN POS with a newer release on the server', async () => {
    installPos();
    manifests[POS_MANIFEST] = { body: { versionNumber: '3.8.1', versionLabel: '3.8.1' } };
    // Written out in the order the page must see the keys in.
    const pos = {
      id: 'vornpos',
      name: 'VORN POS',
      description: 'invoice register system at your Point-Of-Sale.',
      status: {
        installed: true,
        installed_version: '37',
        latest_version: '38',
        installed_version_number: '3.7.2',
        installed_version_label: '3.7.2',
        latest_version_number: '3.8.1',
        latest_version_label: '3.8.1',
        update_available: true,
      },
      install: { state: 'idle', kind: null, error: null, revision: 0 },
    };
    const text = await program.invokeText('apps_get_apps_with_status');
    const [first, second] = JSON.parse(text);
    assert.deepEqual(first, pos);
    assert.equal(second.status.installed, false);
    assert.ok(text.startsWith(`[${JSON.stringify(pos)},`), text);
    assert.deepEqual(Object.keys(second), Object.keys(pos));
    assert.deepEqual(Object.keys(second.status), Object.keys(pos.status));
    assert.deepEqual(requests, [POS_MANIFEST]);

    manifests[POS_MANIFEST] = { status: 404, body: 'gone' };
    const missing = await program.invoke('apps_get_apps_with_status');
    assert.equal(missing.value[0].status.installed_version, '37');
    assert.equal(missing.value[0].status.latest_version, null);
    assert.equal(missing.value[0].status.update_available, false);
  });

  test('install and update refuse before any request', async () => {
    assert.deepEqual(await install('nope'), rejected('Unknown app id: nope'));
    assert.deepEqual(await update('VORNPOS'), rejected('Unknown app id: VORNPOS'));
    assert.deepEqual(await update('vornpos'), rejected('App is not installed.'));
    assert.deepEqual(requests, []);
  });

  test('manifest failures reach the user as their texts', async () => {
    const url = manifestUrl(POS_MANIFEST);
    const cases = [
      [{ status: 404, body: 'x' }, `Manifest fetch failed: ${url} (404 Not Found)`],
      [{ status: 500, body: 'x' }, `Manifest fetch failed: ${url} (500 Internal Server Error)`],
      [{ status: 599, body: 'x' }, `Manifest fetch failed: ${url} (599 <unknown status code>)`],
      [{ body: '{"versionLabel": "3.8' }, 'error decoding response body'],
      [{ body: '{"versionLabel": "1", "versionLabel": "2"}' }, 'error decoding response body'],
      [{ body: '{"versionNumber": 380}' }, 'error decoding response body'],
      [{ body: { platforms: { windows: { url: 'https://127.0.0.1/x.exe' } } } }, 'Manifest missing download URL for this OS'],
      [{ redirects: 11 }, `error following redirect for url (${url})`],
      // ten hops are followed; the final manifest has no installer for this system
      [{ redirects: 10 }, 'Manifest missing download URL for this OS'],
    ];
    for (const [manifest, error] of cases) {
      manifests[POS_MANIFEST] = manifest;
      assert.deepEqual(await install('vornpos'), rejected(error), JSON.stringify(manifest));
    }
  });

  test('a downloaded installer is started, named after its URL, with nothing of ours', async (t) => {
    installPos();
    // Another user could make this name in the shared temporary directory before us: it must
    // not matter, since downloads go to our own cache.
    writeFileSync(join(programTmp, `vornhub-${process.getuid()}`), 'planted');
    const cases = [
      ['install', `${https.origin}/dl/VORNPOS-3.8.1.run?channel=stable`, 'VORNPOS-3.8.1.run'],
      ['install', `${https.origin}/dl/`, 'vornpos-installer'],
      ['update', `${https.origin}/dl/`, 'vornpos-update'],
      ['update', `${https.origin}/dl/my%20setup.run`, 'my%20setup.run'],
    ];
    for (const [kind, url, name] of cases) {
      manifests[POS_MANIFEST] = { body: { versionLabel: '3.8.1', ...signedEntry(url) } };
      assert.deepEqual(await (kind === 'install' ? install : update)('vornpos'), { ok: true, value: null }, url);
      const file = join(downloads, name);
      // The installer's shell makes the file before it writes the line: wait for the line.
      await waitFor(() => existsSync(join(markers, name)) && statSync(join(markers, name)).size > 0, { what: `${name} to run` });
      await installersEnded(program, ++ended);
      assert.equal(readFileSync(join(markers, name), 'utf8').trim(), file);
      assert.equal(statSync(file).mode & 0o777, 0o755);
      // The variables the program set for itself stay with it; the rest of the environment goes on.
      const env = readFileSync(join(markers, `${name}.env`), 'utf8');
      // With a GPU render node the program sets no switches, so there is nothing to hold back.
      if (existsSync('/dev/dri') && readdirSync('/dev/dri').some((f) => f.startsWith('renderD'))) t.skip('this machine has a GPU render node: no rendering switches to hold back');
      else assert.doesNotMatch(env, /^(GDK_GL|WEBKIT_DISABLE_DMABUF_RENDERER|WEBKIT_WEB_RENDER_DEVICE_FILE|WEBKIT_DISABLE_COMPOSITING_MODE)=/m);
      assert.match(env, /^PATH=/m);
      // No log file, random device or socket of ours is left open in it.
      assert.deepEqual(foreignDescriptors(readFileSync(join(markers, `${name}.fds`), 'utf8')), []);
    }
    assert.equal(statSync(downloads).mode & 0o777, 0o700);
  });

  test('download failures leave nothing behind', async () => {
    manifests[POS_MANIFEST] = { body: signedEntry(`${https.origin}/dl/forbidden/setup.run`) };
    assert.deepEqual(await install('vornpos'), rejected(`Download failed: ${https.origin}/dl/forbidden/setup.run (403 Forbidden)`));
    // ".*." sanitises to "..", which is no name at all: the target is the download folder itself
    manifests[POS_MANIFEST] = { body: signedEntry(`${https.origin}/dl/.*.`) };
    const dotdot = await install('vornpos');
    assert.deepEqual(dotdot, rejected('Is a directory (os error 21)'));
    assert.deepEqual(readdirSync(downloads), []);
  });

  test('signed installers are checked before they start', async () => {
    manifests[POS_MANIFEST] = { body: signedEntry(`${https.origin}/dl/signed.run`) };
    assert.deepEqual(await install('vornpos'), { ok: true, value: null });
    await waitFor(() => existsSync(join(markers, 'signed.run')), { what: 'the signed installer to run' });
    await installersEnded(program, ++ended);

    // The array form, with the signature as base64 of the signature file.
    const b64 = Buffer.from(signature).toString('base64');
    manifests[POS_MANIFEST] = { body: { versionLabel: '3.8.1', platforms: { linux: [`${https.origin}/dl/tampered.run`, b64] } } };
    assert.deepEqual(await install('vornpos'), rejected("The installer's signature does not match; it was not started."));
    // The refusal is decided before anything is started, so nothing can start it later.
    assert.equal(existsSync(join(markers, 'tampered')), false);
    assert.equal(existsSync(join(downloads, 'tampered.run')), false);
  });

  test('an installer without a signature by the pinned key is never started', async () => {
    const url = `${https.origin}/dl/unsigned.run`;
    const notSigned = rejected('The installer of VORN POS is not signed by VORN');
    const cases = [
      [{ urls: { linux: url } }, notSigned],
      [{ linux: url }, notSigned],
      [{ platforms: { linux: { url } } }, notSigned],
      [{ platforms: { linux: { url, signature: null } } }, notSigned],
      [{ platforms: { linux: [url, null] } }, notSigned],
      [signedEntry(url, signedByOther), rejected("The installer's signature does not match; it was not started.")],
    ];
    for (const [body, error] of cases) {
      requests = [];
      manifests[POS_MANIFEST] = { body };
      assert.deepEqual(await install('vornpos'), error, JSON.stringify(body));
      // Another key's signature fails on its trusted comment already: nothing is fetched.
      assert.deepEqual(requests, [POS_MANIFEST]);
    }
    // Each refusal is decided before anything is started, so nothing can start later.
    assert.deepEqual(readdirSync(markers), []);
    assert.deepEqual(existsSync(downloads) ? readdirSync(downloads) : [], []);
  });

  test('a signature vouches only for the file it names and an update only for a newer release', async () => {
    const release = `${https.origin}/dl/VORNPOS-3.8.1.run`;
    manifests[POS_MANIFEST] = { body: signedEntry(`${https.origin}/dl/VORNPOS-3.6.0.run`, signedAsSetup) };
    assert.deepEqual(await install('vornpos'), rejected('The installer of VORN POS is signed for VORNPOS-3.8.1.run, not VORNPOS-3.6.0.run'));
    manifests[POS_MANIFEST] = { body: signedEntry(release, signedAsSetup) };
    assert.deepEqual(await install('vornpos'), { ok: true, value: null });
    await waitFor(() => existsSync(join(markers, 'VORNPOS-3.8.1.run')), { what: 'the installer to run' });
    await installersEnded(program, ++ended);

    // An old signed build replayed as an update or as an install over a newer one, or the
    // installed release itself, is refused before anything is downloaded: what is installed decides.
    installPos('3.8.1');
    const old = sign(installer, { version: '3.6.0' });
    for (const [version, sig] of [['3.6.0', old], ['3.8.1', signature]]) {
      for (const run of [update, install]) {
        requests = [];
        manifests[POS_MANIFEST] = { body: signedEntry(release, sig, version) };
        assert.deepEqual(await run('vornpos'), rejected(`The latest release of VORN POS (${version}) is not newer than the installed one (3.8.1).`));
        assert.deepEqual(requests, [POS_MANIFEST]);
      }
    }
    // So is a release whose version cannot be compared with the installed one (none given).
    for (const run of [update, install]) {
      requests = [];
      manifests[POS_MANIFEST] = { body: { platforms: { linux: { url: release, signature } } } };
      assert.deepEqual(await run('vornpos'), rejected('The latest release of VORN POS cannot be compared with the installed version.'));
      assert.deepEqual(requests, [POS_MANIFEST]);
    }
    // Whole versions decide: 3.10.0 is newer than 3.9.0, though joined they read 310 and 39.
    installPos('3.10.0');
    manifests[POS_MANIFEST] = { body: signedEntry(release, signature) };
    assert.deepEqual(await install('vornpos'), rejected('The latest release of VORN POS (3.8.1) is not newer than the installed one (3.10.0).'));
    const cards = await program.invoke('apps_get_apps_with_status');
    assert.deepEqual([cards.value[0].status.installed_version, cards.value[0].status.latest_version, cards.value[0].status.update_available], ['310', '38', false]);
  });

  test('an installer starts only as the application and version its signature names', async () => {
    installPos('3.7.2');
    const release = `${https.origin}/dl/VORNPOS-3.8.1.run`;
    const cases = [
      // VORN Office's signed installer offered as the update of VORN POS
      [sign(installer, { app: 'vornoffice' }), 'The installer offered for VORN POS is signed for VORN Office.'],
      // an old, properly signed release offered as 3.8.1
      [sign(installer, { version: '3.6.0' }), 'The installer offered as VORN POS 3.8.1 is signed as 3.6.0.'],
      // minisign's own comment binds neither
      [sign(installer, { comment: null, name: 'VORNPOS-3.8.1.run' }), 'The installer of VORN POS is signed without naming its application and version.'],
      [sign(installer, { comment: 'vornpos 3.8.1' }), 'The installer of VORN POS is signed without naming its application and version.'],
    ];
    for (const [sig, error] of cases) {
      for (const run of [update, install]) {
        requests = [];
        manifests[POS_MANIFEST] = { body: signedEntry(release, sig) };
        assert.deepEqual(await run('vornpos'), rejected(error));
        // The trusted comment verifies without the file: nothing was downloaded.
        assert.deepEqual(requests, [POS_MANIFEST]);
      }
    }
    // The version the manifest claims is its number where it has one.
    manifests[POS_MANIFEST] = { body: { versionNumber: '3.8.2', ...signedEntry(release) } };
    assert.deepEqual(await update('vornpos'), rejected('The installer offered as VORN POS 3.8.2 is signed as 3.8.1.'));
    assert.deepEqual(readdirSync(markers), []);
    assert.deepEqual(existsSync(downloads) ? readdirSync(downloads) : [], []);
  });
});

describe('unsigned installers, where the deployment allows them', () => {
  const { ca, work, markers, dirs, installer } = appsWorkspace('vornhub-apps-unsigned-');
  let https;
  let program;
  before(async () => {
    https = await startHttpsServer(ca, (req, res) => {
      if (req.url === POS_MANIFEST) {
        res.writeHead(200, { 'content-type': 'application/json' });
        return res.end(JSON.stringify({ urls: { linux: `${https.origin}/dl/unsigned.run` } }));
      }
      res.end(installer);
    });
    program = await startProgram({
      dirs,
      env: { SSL_CERT_FILE: ca.caFile, VORNHUB_APPS_ORIGIN: https.origin, VORNHUB_ALLOW_UNSIGNED_INSTALLERS: '1' },
    });
  });
  after(async () => {
    await program?.stop();
    await https?.close();
    rmSync(work, { recursive: true, force: true });
  });

  test('are started, each with a warning in the log', async () => {
    for (let i = 1; i <= 2; i++) {
      assert.deepEqual(await program.invoke('apps_install', { id: 'vornpos' }), { ok: true, value: null });
      await waitFor(() => existsSync(join(markers, 'unsigned.run')), { what: 'the installer to run' });
      await installersEnded(program, i);
      rmSync(join(markers, 'unsigned.run'));
      const warnings = program.log().match(/\[WARN\] Starting the unsigned installer of VORN POS from .*\/dl\/unsigned\.run: VORNHUB_ALLOW_UNSIGNED_INSTALLERS is set/g) ?? [];
      assert.equal(warnings.length, i);
    }
  });
});
