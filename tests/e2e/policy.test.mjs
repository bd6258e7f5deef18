// Policies an organisation drops into a folder, read by the real program from a private folder
// (VORNHUB_POLICY_DIR): a managed language fixes the page's language and locks the selector, a
// recommended one is only the default, a managed login entry is made at start, a managed server
// beats the environment, a broken file or an unknown key costs one WARN line and nothing else,
// and a till can start in the tray alone. The command line answers without a display.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BINARY, makeUserDirs, startProgram, visibleWindows, waitFor } from './lib/program.mjs';
import { makeTestCa } from './lib/tls.mjs';
import { connectionStatus, linesMatching, probe, startSteeredServer } from './lib/monitors_fixture.mjs';
import { startTrayHost } from './lib/tray_host.mjs';

const catalogue = (name) =>
  JSON.parse(readFileSync(new URL(`../../ui/src/locales/${name}.json`, import.meta.url), 'utf8'));
const SL = catalogue('sl');

// A policy folder with `files` ({ 'managed/10-x.json': object or text }).
function policyDir(files) {
  const dir = mkdtempSync(join(tmpdir(), 'vornhub-policy-'));
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(join(dir, name, '..'), { recursive: true });
    writeFileSync(join(dir, name), typeof content === 'string' ? content : JSON.stringify(content));
  }
  return dir;
}

async function settingsPage(driver) {
  await driver.executeScript("location.hash = '#/settings'");
  return waitFor(
    () =>
      driver.executeScript(`
        const select = document.querySelector('.page select');
        const box = document.querySelector('.page input[type="checkbox"]');
        const section = document.querySelector('.settings-section');
        if (!select || !section || section.getAttribute('aria-busy') !== 'false') return null;
        const notes = [...document.querySelectorAll('.settings-locked')].map((e) => e.textContent);
        return { heading: document.querySelector('.page h1').textContent, language: select.value,
                 languageLocked: select.disabled, ticked: box.checked, boxLocked: box.disabled, notes };`),
    { timeout: 30000, what: 'the Settings page' },
  );
}

describe('policies', () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('managed: the language is fixed and locked, the login entry made, the server beats the environment; bad files warn', async () => {
    const ca = makeTestCa();
    const server = await startSteeredServer(ca, probe.ok(0));
    cleanups.push(() => server.close());
    const dir = policyDir({
      'managed/10-chain.json': { language: 'sl', startWithLogin: true, probeUrl: server.origin, notifications: false },
      'managed/20-broken.json': '{"language": "sr",',
      'recommended/10-defaults.json': { language: 'sr', colour: 'red' },
    });
    cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
    const dirs = makeUserDirs();
    const entry = join(dirs.XDG_CONFIG_HOME, 'autostart', 'vornhub.desktop');
    // The environment names a closed port (tests/harness/desktop-session.sh): the policy wins.
    const program = await startProgram({
      dirs,
      env: { VORNHUB_POLICY_DIR: dir, SSL_CERT_FILE: ca.caFile, VORNHUB_PROBE_URL: 'https://127.0.0.1:9' },
    });
    try {
      const page = await settingsPage(program.driver);
      assert.equal(page.heading, SL.settings.heading);
      assert.equal(page.language, 'sl');
      assert.equal(page.languageLocked, true);
      assert.equal(page.boxLocked, true);
      assert.equal(page.ticked, true);
      assert.deepEqual(page.notes, [SL.settings.locked, SL.settings.locked]);
      assert.ok(existsSync(entry), 'the login entry is made at start');
      for (const [cmd, args, key] of [
        ['settings_set', { settKey: 'ui.language', settVal: '"en"' }, 'ui.language'],
        ['settings_set_json', { settKey: 'ui.language', settVal: 'en' }, 'ui.language'],
        ['set_start_with_login', { enabled: false }, 'app.auto_start'],
      ]) {
        assert.deepEqual(await program.invoke(cmd, args), {
          ok: false,
          error: `${key} is set by your organisation's policy`,
        });
      }
      assert.ok(existsSync(entry), 'a refused change changes nothing');
      assert.deepEqual(await program.invoke('get_ui_language'), { ok: true, value: 'sl' });

      const online = await waitFor(() => connectionStatus(program).then((s) => s.state === 'online' && s), {
        timeout: 20000,
        what: 'a probe of the managed server',
      });
      assert.equal(online.httpStatus, 200);
      const log = program.log();
      // The desktop's notification service is not even asked for.
      assert.match(log, /\[INFO\] Notifications: turned off by policy\n/);
      assert.doesNotMatch(log, /Notifications: none will be shown/);
      const warnings = linesMatching(log, /\[WARN\] Policy: /);
      assert.deepEqual(
        warnings.map((l) => l.slice(l.indexOf('Policy: '))),
        [
          `Policy: ${join(dir, 'managed/20-broken.json')}: not a JSON object, file ignored`,
          `Policy: ${join(dir, 'recommended/10-defaults.json')}: unknown key "colour", ignored`,
        ],
      );
    } finally {
      await program.stop();
    }
  });

  test('recommended: the language is a default the user may change, nothing is locked', async () => {
    const dir = policyDir({ 'recommended/10-defaults.json': { language: 'sl', startWithLogin: true } });
    cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
    const first = makeUserDirs();
    let program = await startProgram({ dirs: first, env: { VORNHUB_POLICY_DIR: dir } });
    try {
      const page = await settingsPage(program.driver);
      assert.equal(page.language, 'sl');
      assert.equal(page.heading, SL.settings.heading);
      assert.deepEqual([page.languageLocked, page.boxLocked, page.notes], [false, false, []]);
      // A user who never chose (no database yet) gets the recommended login entry.
      assert.equal(page.ticked, true);
      assert.ok(existsSync(join(first.XDG_CONFIG_HOME, 'autostart', 'vornhub.desktop')));
    } finally {
      await program.stop();
    }
    // A user who chose English keeps it (the plain copy is what the program starts in).
    const dirs = makeUserDirs();
    mkdirSync(dirs.appData, { recursive: true });
    writeFileSync(join(dirs.appData, 'ui-language'), 'en\n');
    program = await startProgram({ dirs, env: { VORNHUB_POLICY_DIR: dir } });
    try {
      assert.deepEqual(await program.invoke('get_ui_language'), { ok: true, value: 'en' });
    } finally {
      await program.stop();
    }
  });

  test('showWindowAtStart false: the page runs, the window stays hidden, the tray opens it', async () => {
    const dir = policyDir({ 'managed/10-tray.json': { showWindowAtStart: false } });
    cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
    const tray = startTrayHost();
    cleanups.push(() => tray.stop());
    await tray.next('watcher');
    const program = await startProgram({ env: { VORNHUB_POLICY_DIR: dir } });
    try {
      await tray.next('labels');
      // The page has sent "frontend-ready"; a command after it is answered on the main thread
      // after its handler ran, and the answer comes back through the main loop, which by then
      // has sent a window it showed to the X server.
      await waitFor(
        () => program.driver.executeScript("return performance.getEntriesByName('frontend-ready').length > 0"),
        { timeout: 20000, what: '"frontend-ready"' },
      );
      assert.deepEqual(await program.invoke('greet', { name: 'till' }), { ok: true, value: 'Hello, till!' });
      assert.deepEqual(visibleWindows(), []);
      await tray.click('Open');
      await waitFor(() => visibleWindows().length === 1, { timeout: 20000, what: 'the window from the tray' });
    } finally {
      await program.stop();
    }
  });
});

describe('the command line', () => {
  const run = (args, env = {}) =>
    spawnSync(BINARY, args, {
      encoding: 'utf8',
      timeout: 20000,
      env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '', ...env },
    });

  test('--version and --help answer without a display; without one the program says so', () => {
    const version = run(['--version']);
    assert.deepEqual([version.status, version.stdout, version.stderr], [0, 'vornhub 0.1.0\n', '']);
    const help = run(['--help']);
    assert.equal(help.status, 0);
    for (const option of ['--help', '--version', '--status', '--automation']) assert.match(help.stdout, new RegExp(`^  ${option} `, 'm'));
    const none = run([]);
    assert.notEqual(none.status, 0);
    assert.match(none.stderr, /^vornhub: no display /);
    assert.equal(none.stdout, '');
  });

  test('--status with no instance running: status 2', () => {
    const status = run(['--status']);
    assert.equal(status.status, 2);
    assert.equal(status.stderr, 'vornhub: no running instance\n');
    assert.equal(status.stdout, '');
  });
});
