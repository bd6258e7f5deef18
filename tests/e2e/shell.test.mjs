// The real program in a private desktop: start-up, the command surface, shell operations and
// their permission scopes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeUserDirs, pingWindow, startProgram, TITLE, visibleWindows, waitFor } from './lib/program.mjs';
import { makeTestCa, startHttpsServer } from './lib/tls.mjs';

// A desktop entry in the test's own data directory that takes plain text files and records
// which file it was asked to open: proof that the opener reached the desktop's default handler.
function installRecordingOpener(dirs) {
  const apps = join(dirs.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  const script = join(dirs.root, 'record-open.sh');
  const marker = join(dirs.root, 'opened.txt');
  writeFileSync(script, `#!/bin/sh\nprintf '%s' "$1" > '${marker}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    join(apps, 'vornhub-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %f\nMimeType=text/plain;text/x-log;\n`,
  );
  writeFileSync(
    join(dirs.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\ntext/plain=vornhub-test-opener.desktop\ntext/x-log=vornhub-test-opener.desktop\n',
  );
  return marker;
}

describe('started program', () => {
  let program;
  let server;
  let marker;
  const ca = makeTestCa();
  const requested = [];
  const received = []; // every request the server parsed, with its headers

  before(async () => {
    server = await startHttpsServer(ca, (req, res) => {
      requested.push(req.url);
      received.push({ method: req.method, url: req.url, headers: req.headers });
      res.writeHead(200, { 'content-type': 'text/plain', 'x-probe': 'yes' });
      res.end(`probe ${req.method} ${req.url}`);
    });
    const dirs = makeUserDirs();
    marker = installRecordingOpener(dirs);
    program = await startProgram({
      dirs,
      args: ['vornhubapp://open/apps?x=1'],
      env: {
        SSL_CERT_FILE: ca.caFile,
        VORNHUB_FETCH_PATTERNS: `https://www.example.com/*,${server.origin}/*`,
      },
    });
  });

  after(async () => {
    try {
      await program?.stop();
    } finally {
      await server?.close();
    }
  });

  test('the window appears after frontend-ready with the title the interface set', async () => {
    await waitFor(() => visibleWindows().length === 1, { what: 'the window to be shown' });
    const state = await program.driver.executeScript('return document.visibilityState');
    assert.equal(state, 'visible');
    const title = await program.invoke('plugin:window|title', { label: 'main' });
    assert.deepEqual(title, { ok: true, value: TITLE });
    const size = await program.invoke('plugin:window|inner_size', {});
    assert.deepEqual(size.value, { width: 800, height: 600 });
  });

  test('the log file holds the start line', async () => {
    assert.match(program.log(), /^[1-9][0-9]* \[INFO\] App started, setting it up\.\.\.\n/);
  });

  test('commands: greet answers, bad calls are rejected by the bridge', async () => {
    const cases = [
      ['greet', { name: 'Ana' }, { ok: true, value: 'Hello, Ana!' }],
      ['greet', { name: 'Č "q" \\' }, { ok: true, value: 'Hello, Č "q" \\!' }],
      ['greet', {}, { ok: false, error: 'invalid args `name` for command `greet`: command greet missing required key name' }],
      ['greet', { name: 7 }, { ok: false, error: 'invalid args `name` for command `greet`: expected a string, found number' }],
      ['Greet', { name: 'Ana' }, { ok: false, error: 'command Greet not found' }],
      ['db_wipe', {}, { ok: false, error: 'command db_wipe not found' }],
    ];
    for (const [cmd, args, expected] of cases) {
      assert.deepEqual(await program.invoke(cmd, args), expected, `${cmd} ${JSON.stringify(args)}`);
    }
  });

  test('operating-system type and deep link are there for the page', async () => {
    assert.equal(await program.driver.executeScript('return window.__VORN_OS__.type'), 'linux');
    assert.deepEqual(await program.invoke('plugin:deep-link|get_current'), {
      ok: true,
      value: ['vornhubapp://open/apps?x=1'],
    });
  });

  test('the opener opens the log file and nothing else', async () => {
    const dir = await program.invoke('plugin:path|resolve_directory', { directory: 'AppData' });
    assert.equal(dir.value, program.dirs.appData);
    const logPath = (await program.invoke('plugin:path|join', { paths: [dir.value, 'vornhub.log'] })).value;
    assert.equal(logPath, program.dirs.logFile);

    for (const path of [join(program.dirs.appData, 'other.txt'), '/etc/passwd',
      join(program.dirs.appData, 'x', '..', '..', 'vornhub.log')]) {
      assert.deepEqual(await program.invoke('plugin:opener|open_path', { path }), {
        ok: false,
        error: `not allowed to open path ${path}`,
      });
    }
    assert.equal((await program.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })).ok, false);
    // Web addresses only for the interface's own sites: the browser must not carry the page's data out.
    const collector = 'https://collector.example/c?d=till-data';
    assert.deepEqual(await program.invoke('plugin:opener|open_url', { url: collector }), {
      ok: false,
      error: `not allowed to open url ${collector}: collector.example is not one of the interface's own sites`,
    });

    assert.deepEqual(await program.invoke('plugin:opener|open_path', { path: logPath }), { ok: true, value: null });
    await waitFor(() => existsSync(marker), { what: 'the default application to be started' });
    assert.equal(readFileSync(marker, 'utf8'), logPath);
  });

  test('fetch reaches only the configured patterns', async () => {
    const inside = await program.invoke('plugin:http|fetch', { url: `${server.origin}/status?q=1` });
    assert.equal(inside.ok, true, inside.error);
    assert.equal(inside.value.status, 200);
    assert.equal(inside.value.body, 'probe GET /status?q=1');
    assert.ok(inside.value.headers.some(([k, v]) => k.toLowerCase() === 'x-probe' && v === 'yes'));

    const port = Number(new URL(server.origin).port);
    for (const url of [`https://127.0.0.1:${port + 1}/`, `http://127.0.0.1:${port}/`,
      `https://www.example.com@127.0.0.1:${port}/`, 'https://example.org/']) {
      assert.deepEqual(await program.invoke('plugin:http|fetch', { url }), {
        ok: false,
        error: `url not allowed on the configured scope: ${url}`,
      });
    }
  });

  test('fetch sends only the method and headers it checked', async () => {
    const port = new URL(server.origin).port;
    const sent = await program.invoke('plugin:http|fetch', {
      url: `${server.origin}/host`,
      headers: { Host: 'other.example', Connection: 'X-Hop', 'X-Hop': '1', 'X-Kept': 'yes' },
    });
    assert.equal(sent.ok, true, sent.error);
    const seen = received.find((r) => r.url === '/host');
    assert.equal(seen.headers.host, `127.0.0.1:${port}`);
    assert.equal(seen.headers['x-kept'], 'yes');
    assert.equal(seen.headers['x-hop'], undefined);

    const smuggling = 'GET /smuggled HTTP/1.1\r\nX-Smuggled: 1\r\n\r\nGET';
    assert.deepEqual(await program.invoke('plugin:http|fetch', { url: `${server.origin}/crlf`, method: smuggling }), {
      ok: false,
      error: 'method GET /smuggled HTTP/1.1??X-Smuggled: 1????GET is not allowed: use GET, HEAD, POST, PUT, PATCH, DELETE or OPTIONS',
    });
    // Asked after the refused one: had that gone out, the server would have seen it first.
    assert.equal((await program.invoke('plugin:http|fetch', { url: `${server.origin}/after` })).ok, true);
    const since = received.slice(received.findIndex((r) => r.url === '/host') + 1);
    assert.deepEqual(since.map((r) => `${r.method} ${r.url}`), ['GET /after']);
    assert.ok(received.every((r) => r.headers['x-smuggled'] === undefined));
  });

  test('shell operations outside the permission set are refused', async () => {
    assert.deepEqual(await program.invoke('plugin:window|hide', { label: 'main' }), {
      ok: false,
      error: 'window.hide not allowed on window "main"',
    });
    assert.equal((await program.invoke('plugin:single-instance|anything')).ok, false);
    assert.equal(visibleWindows().length, 1);
    // Granted to the window, but not provided by this shell: unknown rather than refused.
    assert.deepEqual(await program.invoke('plugin:webview|get_all_webviews'), {
      ok: false,
      error: 'unknown shell operation webview.get_all_webviews',
    });
  });

  test('the web view stays on the embedded interface', async () => {
    const outside = `${server.origin}/page`;
    await program.driver.executeScript('window.__stayed = true; window.location.href = arguments[0]', outside);
    // A later request to the same server, asked through the page after the navigation was
    // decided: a navigation let through would have asked for its page first.
    const later = await program.invoke('plugin:http|fetch', { url: `${server.origin}/later` });
    assert.equal(later.ok, true, later.error);
    assert.deepEqual(requested.filter((u) => u === '/page' || u === '/later'), ['/later']);
    const [stayed, href] = await program.driver.executeScript('return [window.__stayed, location.href]');
    assert.equal(stayed, true);
    assert.match(href, /^vorn:\/\/localhost\//);
  });

  test('a second frontend-ready does not show the window again', async () => {
    const [id] = visibleWindows();
    execFileSync('xdotool', ['windowunmap', '--sync', id]);
    assert.equal(visibleWindows().length, 0);
    for (let i = 0; i < 2; i++) {
      assert.deepEqual(await program.invoke('plugin:event|emit', { event: 'frontend-ready' }), { ok: true, value: null });
    }
    // The emits have been handled by the time they answer; a ping answered after them shows
    // that nothing the program did with the window is still on its way to the X server.
    pingWindow(id);
    assert.equal(visibleWindows().length, 0);
  });
});
