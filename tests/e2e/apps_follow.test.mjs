// An installation followed to its end through the real program: the Programs & Apps card says
// "Updating…" while a signed installer from an HTTPS server on loopback runs, and shows how it
// ended (the new version, its exit status or the signal that stopped it) without a reload; an
// install made behind the program's back shows once the window is shown again.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { appsWorkspace, descriptorXml, installPos, installersEnded, makeSigner, POS_DESCRIPTOR, POS_MANIFEST, appsPageEnv } from './lib/apps_fixture.mjs';
import { BINARY, IDENTIFIER, startProgram, visibleWindows, waitFor } from './lib/program.mjs';
import { startHttpsServer } from './lib/tls.mjs';

const LIB = join(dirname(fileURLToPath(import.meta.url)), 'lib');
const ALREADY = 'VORN POS is already being installed.';

describe('an installation followed to its end', () => {
  const { ca, work, markers, programTmp, dirs } = appsWorkspace('vornhub-follow-');
  const { publicKey, sign } = makeSigner(work);
  // Each installer as a release would ship it; the 3.8.1 one writes its descriptor as it ends.
  const scripts = {
    'slow.run': `#!/bin/sh\nsleep 3\n${descriptorWriter('3.8.1')}`,
    // Says why it fails, on both streams, after more than is kept of a talkative installer.
    'fails.run': '#!/bin/sh\nyes unpacking | head -c 100000\necho "mkdir: cannot create directory \'/opt/vornpos\': Permission denied" >&2\nexit 3\n',
    // Outlives the program it was started by.
    // Waits for the test's word (at most a minute), so it is surely running when the program ends.
    'outlives.run': `#!/bin/sh\ni=0\nwhile [ ! -e "${markers}/go" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n${descriptorWriter('3.8.1')}`,
    // Waits to be stopped; `exec` leaves no shell between the signal and the waiting process.
    'stopped.run': `#!/bin/sh\necho $$ > "${markers}/stopped.pid"\nexec sleep 60\n`,
  };
  const installers = Object.fromEntries(
    Object.entries(scripts).map(([name, text]) => [name, { bytes: Buffer.from(text), signature: sign(Buffer.from(text), { name }) }]),
  );

  let https;
  let program;
  let driver;
  let installerName = 'slow.run';
  let ended = 0;

  const handler = (req, res) => {
    if (req.url === POS_MANIFEST) {
      const { signature } = installers[installerName];
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({
        versionNumber: '3.8.1',
        versionLabel: '3.8.1',
        platforms: { linux: { url: `${https.origin}/dl/${installerName}`, signature } },
      }));
    }
    const name = req.url.startsWith('/dl/') ? req.url.slice(4) : null;
    if (name in installers) return res.end(installers[name].bytes);
    res.writeHead(404);
    res.end('missing');
  };

  // What a person sees of the VORN POS card.
  const posCard = () =>
    driver.executeScript(`
      const c = document.querySelector('.app-card[data-app="vornpos"]');
      if (!c) return null;
      const button = c.querySelector('.app-action');
      return {
        pill: c.querySelector('.pill').textContent,
        yours: c.querySelector('.row-installed .detail-value').textContent,
        button: button.textContent,
        enabled: !button.disabled,
        hint: c.querySelector('.hint').textContent,
        sliding: !!c.querySelector('.progress-indeterminate .progress-slider'),
        // Still the page that was opened: a reload or a new visit would not carry this mark.
        sameVisit: document.querySelector('.programs')?.dataset.visit === 'marked',
      };`);
  // Says what the card showed last when it never came to `what`.
  const waitForCard = async (check, what, timeout = 15000) => {
    let last = null;
    try {
      return await waitFor(async () => {
        last = await posCard();
        return last && check(last) && last;
      }, { what, timeout });
    } catch (err) {
      err.message += `; the card showed ${JSON.stringify(last)}`;
      throw err;
    }
  };

  // A fresh visit of the page, marked so that a later reload would show.
  const openPage = async () => {
    await driver.executeScript('location.hash = "#/"');
    await waitFor(async () => !(await posCard()), { what: 'the page to be left' });
    await driver.executeScript('location.hash = "#/apps"');
    const card = await waitForCard((c) => c.pill !== null, 'the VORN POS card');
    await driver.executeScript('document.querySelector(".programs").dataset.visit = "marked"');
    return card;
  };
  const pressUpdate = async () => {
    await openPage();
    // After a failed attempt the same button offers to try again.
    await waitForCard((c) => ['Update', 'Try again'].includes(c.button) && c.enabled, 'the Update button');
    await (await driver.findElement({ css: '.app-card[data-app="vornpos"] .app-action' })).click();
  };

  before(async () => {
    https = await startHttpsServer(ca, handler);
    program = await startProgram({
      dirs,
      env: appsPageEnv({ ca, origin: https.origin, publicKey, programTmp }),
    });
    driver = program.driver;
    await waitFor(() => visibleWindows().length === 1, { timeout: 20000, what: 'the window to be shown' });
  });

  after(async () => {
    await program?.stop();
    await https?.close();
    rmSync('/opt/vornpos', { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
    rmSync(dirs.root, { recursive: true, force: true });
  });

  beforeEach(() => installPos('3.7.2'));

  test('"Updating…" while the installer runs, a second update refused, then the new version in place', async () => {
    installerName = 'slow.run';
    await pressUpdate();
    const running = await waitForCard((c) => c.button === 'Updating…', '"Updating…" on the card');
    assert.equal(running.enabled, false);
    // Something moves while the installer runs, and the hint says what happens.
    assert.equal(running.sliding, true);
    assert.equal(running.hint, 'The installer of VORN POS is running.');
    // The core knows it too: a second update is refused, and a page that asks is told.
    assert.deepEqual(await program.invoke('apps_update', { id: 'vornpos' }), { ok: false, error: ALREADY });
    assert.deepEqual(await program.invoke('apps_install', { id: 'vornpos' }), { ok: false, error: ALREADY });
    const asked = await program.invoke('apps_get_apps_with_status');
    assert.deepEqual(
      { state: asked.value[0].install.state, kind: asked.value[0].install.kind, error: asked.value[0].install.error },
      { state: 'running', kind: 'update', error: null },
    );
    if (process.env.VORNHUB_SCREENSHOT_DIR) {
      const shot = await (await driver.findElement({ css: '.app-card[data-app="vornpos"]' })).takeScreenshot();
      writeFileSync(join(process.env.VORNHUB_SCREENSHOT_DIR, 'card-updating.png'), Buffer.from(shot, 'base64'));
    }

    const done = await waitForCard((c) => c.button === 'Up to date', 'the new version on the card');
    assert.deepEqual(done, {
      pill: 'Installed',
      yours: 'v3.8.1 (build 3.8.1)',
      button: 'Up to date',
      enabled: false,
      hint: 'Your VORN POS is up to date.',
      sliding: false,
      sameVisit: true,
    });
    await installersEnded(program, ++ended);
    assert.match(program.log(), /\[INFO\] Installer of VORN POS ended with status 0; its output is in \S+\n/);
  });

  test('an installer that fails leaves its exit status, its output and "Try again" on the card', async () => {
    installerName = 'fails.run';
    await pressUpdate();
    // The installer may end before the page hears that it started: the button comes back then.
    const card = await waitForCard((c) => c.hint === 'The installer ended with status 3.' && c.enabled, 'the exit status on the card');
    assert.deepEqual([card.button, card.sameVisit], ['Try again', true]);
    await installersEnded(program, ++ended);
    // The log names the installer's own file, which holds the end of what it printed, privately.
    const line = program.log().match(/\[INFO\] Installer of VORN POS ended with status 3; its output is in (\S+)\n/);
    assert.ok(line, 'the end line names the output file');
    const file = line[1];
    assert.equal(dirname(file), join(dirs.XDG_CACHE_HOME, IDENTIFIER, 'installer-output'));
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.equal(statSync(dirname(file)).mode & 0o777, 0o700);
    const kept = readFileSync(file, 'utf8');
    assert.ok(kept.length <= 64 * 1024 && kept.length > 60 * 1024, `${kept.length} bytes kept`);
    assert.ok(kept.endsWith("unpacking\nmkdir: cannot create directory '/opt/vornpos': Permission denied\n"));
    // "Show details" shows the last lines.
    await (await driver.findElement({ css: '.app-card[data-app="vornpos"] .installer-output-toggle' })).click();
    const shown = await waitFor(() => driver.executeScript(
      'return document.querySelector(\'.app-card[data-app="vornpos"] .installer-output-lines\')?.textContent'), { what: 'the installer\'s lines' });
    const lines = shown.split('\n');
    assert.equal(lines.length, 20);
    assert.deepEqual(lines.slice(-2), ['unpacking', "mkdir: cannot create directory '/opt/vornpos': Permission denied"]);
    if (process.env.VORNHUB_SCREENSHOT_DIR) {
      const shot = await (await driver.findElement({ css: '.app-card[data-app="vornpos"]' })).takeScreenshot();
      writeFileSync(join(process.env.VORNHUB_SCREENSHOT_DIR, 'card-installer-failed.png'), Buffer.from(shot, 'base64'));
    }
    // A page opened afterwards still says how the last attempt ended.
    assert.equal((await openPage()).hint, 'The installer ended with status 3.');
  });

  test('an installer stopped by a signal says which', async () => {
    installerName = 'stopped.run';
    const pidFile = join(markers, 'stopped.pid');
    rmSync(pidFile, { force: true });
    await pressUpdate();
    await waitFor(() => existsSync(pidFile) && readFileSync(pidFile, 'utf8').trim(), { what: 'the installer to start' });
    assert.equal((await waitForCard((c) => c.button === 'Updating…', '"Updating…"')).enabled, false);
    process.kill(Number(readFileSync(pidFile, 'utf8')), 'SIGTERM');
    const card = await waitForCard((c) => c.hint === 'The installer was stopped (SIGTERM).', 'the signal on the card');
    assert.deepEqual([card.button, card.enabled, card.sameVisit], ['Try again', true, true]);
    await installersEnded(program, ++ended);
    assert.match(program.log(), /\[INFO\] Installer of VORN POS ended with status 143 \(SIGTERM\); its output is in \S+\n/);
  });

  test('an install made behind the program\'s back shows once the window is shown again', async () => {
    const card = await openPage();
    // The stopped installer before this is still the card's last word.
    assert.deepEqual([card.yours, card.button], ['v3.7.2 (build 3.7.2)', 'Try again']);
    installPos('3.8.1');
    const windowId = visibleWindows()[0];
    execFileSync('/usr/bin/python3', [join(LIB, 'close_window.py'), windowId]);
    await waitFor(() => visibleWindows().length === 0, { what: 'the window to hide' });
    // A second start shows the window again.
    const second = spawn(BINARY, [], { stdio: 'ignore' });
    assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0);
    await waitFor(() => visibleWindows().length === 1, { what: 'the window to come back' });
    const shown = await waitForCard((c) => c.button === 'Up to date', 'the card to follow the install');
    assert.deepEqual([shown.yours, shown.pill, shown.sameVisit], ['v3.8.1 (build 3.8.1)', 'Installed', true]);
  });

  test('quitting leaves a running installer alone', async () => {
    installerName = 'outlives.run';
    assert.deepEqual(await program.invoke('apps_update', { id: 'vornpos' }), { ok: true, value: null });
    await program.stop({ keepDirs: true });
    program = null;
    assert.match(readFileSync(POS_DESCRIPTOR, 'utf8'), /3\.7\.2/, 'the installer was still running when the program ended');
    writeFileSync(join(markers, 'go'), '');
    await waitFor(() => readFileSync(POS_DESCRIPTOR, 'utf8').includes('3.8.1'), { timeout: 15000, what: 'the installer to finish on its own' });
  });
});

// Shell lines that write the descriptor of `version`, as an installer of it would.
function descriptorWriter(version) {
  return `cat > "${POS_DESCRIPTOR}" <<'XML'\n${descriptorXml(version)}XML\n`;
}
