// The real program against hostile or broken servers and page input: deeply nested documents,
// manifests and installers sent through plain HTTP, failed answers whose bodies are short or
// never end.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { appsWorkspace, installersEnded, installPos, makeSigner, POS_MANIFEST } from './lib/apps_fixture.mjs';
import { startProgram, waitFor } from './lib/program.mjs';
import { startHttpsServer } from './lib/tls.mjs';

describe('managed applications against hostile servers', () => {
  const { ca, work, markers, programTmp, dirs, downloads } = appsWorkspace('vornhub-hostile-');
  // The installer reports the signals it was started with.
  const installer = Buffer.from(`#!/bin/sh\ngrep -E '^Sig(Ign|Blk):' /proc/self/status > "${markers}/$(basename "$0")"\n`);
  const { publicKey, sign } = makeSigner(work);
  const signature = sign(installer);
  const signedEntry = (url) => ({ versionLabel: '3.8.1', platforms: { linux: { url, signature } } });

  let https;
  let http;
  let program;
  let routes = {};
  let requests = [];
  const held = new Set();

  // Routes answer with a function of (req, res); what is not routed is the installer.
  const handler = (req, res) => {
    requests.push(req.url);
    const route = routes[req.url];
    if (route) return route(req, res);
    res.end(installer);
  };
  // Raw bytes on the connection, bypassing the server's own framing.
  const raw = (text, { hold = false } = {}) => (req, res) => {
    res.socket.write(text);
    if (hold) held.add(res.socket);
    else res.socket.end();
  };
  const json = (body) => (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };
  const redirect = (location) => (req, res) => {
    res.writeHead(302, { location });
    res.end();
  };

  before(async () => {
    https = await startHttpsServer(ca, handler);
    http = await new Promise((resolve) => {
      const s = createServer(handler);
      s.listen(0, '127.0.0.1', () => resolve({ origin: `http://127.0.0.1:${s.address().port}`, close: () => new Promise((r) => s.close(r)) }));
    });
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
    for (const socket of held) socket.destroy();
    await program?.stop();
    await https?.close();
    await http?.close();
    rmSync('/opt/vornpos', { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  });

  beforeEach(() => {
    routes = {};
    requests = [];
    rmSync('/opt/vornpos', { recursive: true, force: true });
    rmSync(downloads, { recursive: true, force: true });
    for (const f of readdirSync(markers)) rmSync(join(markers, f));
  });

  const install = (id) => program.invoke('apps_install', { id });
  const rejected = (error) => ({ ok: false, error });
  const alive = async () => assert.deepEqual(await program.invoke('greet', { name: 'still here' }), { ok: true, value: 'Hello, still here!' });

  test('a manifest nested a hundred thousand deep is a decoding error, not a crash', async () => {
    installPos();
    const depth = 100000;
    routes[POS_MANIFEST] = json(`{"versionLabel":"3.8.1","x":${'['.repeat(depth)}${']'.repeat(depth)}}`);
    const cards = await program.invoke('apps_get_apps_with_status');
    assert.equal(cards.ok, true);
    assert.equal(cards.value[0].status.installed_version, '37');
    assert.equal(cards.value[0].status.latest_version, null);
    assert.deepEqual(await install('vornpos'), rejected('error decoding response body'));
    await alive();
  });

  test('arguments from the page nested too deep are refused', async () => {
    const call = (depth) =>
      program.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         let deep = [];
         for (let i = 0; i < arguments[0]; i++) deep = [deep];
         window.__VORN_IPC__.invoke('greet', { name: 'deep', extra: deep }).then(
           (value) => done({ ok: true, value }),
           (e) => done({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));`,
        depth,
      );
    assert.deepEqual(await call(100), { ok: true, value: 'Hello, deep!' });
    assert.deepEqual(await call(300), rejected('malformed message: expected {cmd, args}'));
    await alive();
  });

  test('manifests and installers come over HTTPS on every hop', async () => {
    const manifestUrl = `${https.origin}${POS_MANIFEST}`;
    const signed = `${https.origin}/dl/signed.run`;
    // A manifest redirected to plain HTTP is not read, signed installer or not.
    routes[POS_MANIFEST] = redirect(`${http.origin}/clear.json`);
    routes['/clear.json'] = json(signedEntry(signed));
    assert.deepEqual(await install('vornpos'), rejected(`Manifest fetch failed: ${manifestUrl}: leaves HTTPS`));
    assert.deepEqual(requests, [POS_MANIFEST]);

    // An installer named over plain HTTP, or redirected there, is not fetched.
    const plain = `${http.origin}/dl/plain.run`;
    routes[POS_MANIFEST] = json(signedEntry(plain));
    assert.deepEqual(await install('vornpos'), rejected(`Download failed: ${plain}: leaves HTTPS`));
    routes[POS_MANIFEST] = json(signedEntry(`${https.origin}/dl/moved.run`));
    routes['/dl/moved.run'] = redirect(`${http.origin}/dl/moved.run`);
    requests = [];
    assert.deepEqual(await install('vornpos'), rejected(`Download failed: ${https.origin}/dl/moved.run: leaves HTTPS`));
    assert.deepEqual(requests, [POS_MANIFEST, '/dl/moved.run']);
    assert.deepEqual(readdirSync(markers), []);

    // HTTPS to HTTPS is followed as before.
    routes[POS_MANIFEST] = redirect('/secure.json');
    routes['/secure.json'] = json(signedEntry(signed));
    assert.deepEqual(await install('vornpos'), { ok: true, value: null });
    await waitFor(() => existsSync(join(markers, 'signed.run')), { what: 'the signed installer to run' });
    // The next install of VORN POS would be refused while this one runs.
    await installersEnded(program, 1);
  });

  test('an unsigned installer is refused however the manifest names it', async () => {
    for (const body of [{ urls: { linux: `${https.origin}/dl/unsigned.run` } }, { linux: `${https.origin}/dl/unsigned.run` }]) {
      requests = [];
      routes[POS_MANIFEST] = json(body);
      assert.deepEqual(await install('vornpos'), rejected('The installer of VORN POS is not signed by VORN'));
      assert.deepEqual(requests, [POS_MANIFEST]);
    }
    assert.deepEqual(readdirSync(markers), []);
  });

  test('the installer starts with default signal dispositions', async () => {
    routes[POS_MANIFEST] = json(signedEntry(`${https.origin}/dl/signals.run`));
    assert.deepEqual(await install('vornpos'), { ok: true, value: null });
    await waitFor(() => existsSync(join(markers, 'signals.run')) && readFileSync(join(markers, 'signals.run'), 'utf8').includes('SigIgn'), { what: 'the installer to report' });
    await installersEnded(program, 2);
    const text = readFileSync(join(markers, 'signals.run'), 'utf8');
    const ignored = BigInt(`0x${text.match(/SigIgn:\s*([0-9a-f]+)/)[1]}`);
    const blocked = BigInt(`0x${text.match(/SigBlk:\s*([0-9a-f]+)/)[1]}`);
    // Signals 32 and 33 belong to the C library; SIGPIPE is bit 12.
    assert.equal(ignored & ~0x180000000n, 0n, text);
    assert.equal(blocked, 0n, text);
  });

  test('a failed answer is reported by its status, whatever its body does', async () => {
    const manifestUrl = `${https.origin}${POS_MANIFEST}`;
    routes[POS_MANIFEST] = raw('HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nshort');
    assert.deepEqual(await install('vornpos'), rejected(`Manifest fetch failed: ${manifestUrl} (404 Not Found)`));
    routes[POS_MANIFEST] = raw('HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100000000\r\n\r\nnever ends', { hold: true });
    assert.deepEqual(await install('vornpos'), rejected(`Manifest fetch failed: ${manifestUrl} (503 Service Unavailable)`));

    const download = `${https.origin}/dl/missing.run`;
    routes[POS_MANIFEST] = json(signedEntry(download));
    routes['/dl/missing.run'] = raw('HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nshort');
    assert.deepEqual(await install('vornpos'), rejected(`Download failed: ${download} (404 Not Found)`));
    routes['/dl/missing.run'] = raw('HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100000000\r\n\r\nnever ends', { hold: true });
    assert.deepEqual(await install('vornpos'), rejected(`Download failed: ${download} (500 Internal Server Error)`));
    assert.deepEqual(readdirSync(downloads), []);
  });
});
