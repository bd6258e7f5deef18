// The program in a real GNOME Shell session on Wayland (tests/harness/gnome-session.sh): the shell
// matches its window to the desktop entry, closes it on Alt+F4, offers its tray menu through the
// appindicator extension, and tells its idle monitor when the user is away.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { IDENTIFIER, launchProgram, sleep, waitFor } from '../e2e/lib/program.mjs';
import { startShellClient } from './lib/shell_client.mjs';

const ENTRY = process.env.VORNHUB_DESKTOP_ENTRY;
const CLOSE_LINE = /^[0-9]+ \[INFO\] Main window close requested -> hiding to tray$/gm;
// evdev key codes
const KEY = { leftAlt: 56, f4: 62, leftShift: 42 };

// How many pixels of each colour (#RRGGBB) a picture has.
const colourCounts = (file, crop = []) =>
  new Map(
    [...execFileSync('convert', [file, ...crop, '-alpha', 'off', '-depth', '8', '-format', '%c', 'histogram:info:-'], { encoding: 'utf8', maxBuffer: 64 << 20 })
      .matchAll(/^\s*(\d+): .*? (#[0-9A-F]{6})\b/gm)].map((m) => [m[2], Number(m[1])]),
  );
const closeLines = (program) => (program.log().match(CLOSE_LINE) ?? []).length;
const logLine = (program, re) => program.log().split('\n').find((l) => re.test(l));

describe('in GNOME Shell on Wayland', () => {
  let shell;
  let program;
  let window;

  before(async () => {
    assert.ok(ENTRY, 'VORNHUB_DESKTOP_ENTRY must name the packaged desktop entry the harness installed');
    shell = startShellClient();
    await shell.ready;
    program = launchProgram();
    [window] = await waitFor(async () => {
      const found = await shell.windows();
      return found.length === 1 && found[0]['has-focus'] && found;
    }, { timeout: 30000, what: 'the window in the shell, focused' });
  });

  after(async () => {
    await program?.stop();
    shell?.stop();
  });

  test('the shell matches the window to the desktop entry, by its Wayland application id', () => {
    assert.equal(window['app-id'], `${IDENTIFIER}.desktop`);
    assert.equal(basename(ENTRY), `${IDENTIFIER}.desktop`);
    assert.equal(window['wm-class'], IDENTIFIER);
    const startupClass = readFileSync(ENTRY, 'utf8').match(/^StartupWMClass=(.*)$/m)?.[1];
    assert.equal(startupClass, IDENTIFIER);
  });

  // Also refreshes the README's picture when VORNHUB_SCREENSHOT_DIR names docs/screenshots.
  test('a screenshot of the whole screen shows the program in the shell', async () => {
    const dir = process.env.VORNHUB_SCREENSHOT_DIR ?? mkdtempSync(join(tmpdir(), 'vornhub-shot-'));
    const file = join(dir, 'gnome-shell.png');
    // The shell's banner for a session as root stays until the user does something; the virtual
    // pointer (moved onto the empty desktop) is ended again, or the top bar would show it as
    // screen sharing.
    await shell.ask('motion 1100 900');
    await shell.ask('release');
    await sleep(6000);
    assert.equal((await shell.ask(`screenshot ${file}`)).screenshot, file);
    assert.equal(execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }), '1280 1024');
    // The program's window, photographed alone, is on the screen: each of its main colours
    // covers at least as much of the screen as of the window.
    const [focused] = await shell.windows();
    assert.ok(focused?.['has-focus'], 'the program has the focus');
    const alone = join(mkdtempSync(join(tmpdir(), 'vornhub-shot-')), 'window.png');
    assert.equal((await shell.ask(`window-shot ${alone}`)).screenshot, alone);
    // The window's picture has its shadows around it (the toolkit draws them); the window itself
    // is the frame-sized middle.
    const [shotWidth, shotHeight] = execFileSync('identify', ['-format', '%w %h', alone], { encoding: 'utf8' }).split(' ').map(Number);
    assert.ok(shotWidth >= focused.width && shotHeight >= focused.height, `${shotWidth}x${shotHeight}`);
    const crop = `${focused.width}x${focused.height}+${(shotWidth - focused.width) / 2}+${(shotHeight - focused.height) / 2}`;
    const screen = colourCounts(file);
    const main = [...colourCounts(alone, ['-crop', crop])].sort((a, b) => b[1] - a[1]).slice(0, 5);
    for (const [colour, count] of main) {
      assert.ok((screen.get(colour) ?? 0) >= count * 0.98, `${colour}: ${count} in the window, ${screen.get(colour) ?? 0} on the screen`);
    }
  });

  // The harness's probe address answers nothing, so the program is offline from its first cycle.
  test('offline, the tray item needs attention and the panel draws the warning sign', async () => {
    const item = await waitFor(async () => {
      const answer = await shell.ask('tray');
      return answer.status === 'NeedsAttention' && answer;
    }, { timeout: 20000, what: 'the tray item to need attention' });
    assert.equal(item.title, 'VORN Hub — Offline');
    assert.deepEqual(item.labels, ['Offline', '-', 'Open', '-', 'Quit']);
    assert.equal(item.enabled[0], false);
    // The extension draws the attention icon in the top bar: its amber sign is the only amber
    // there once no virtual input device is left (the top bar shows those as an amber pill). Also
    // refreshes the README's picture when VORNHUB_SCREENSHOT_DIR names docs/screenshots.
    await shell.ask('release');
    const dir = process.env.VORNHUB_SCREENSHOT_DIR ?? mkdtempSync(join(tmpdir(), 'vornhub-shot-'));
    const whole = join(mkdtempSync(join(tmpdir(), 'vornhub-shot-')), 'screen.png');
    const panel = join(dir, 'tray-attention.png');
    const amber = async () => {
      await shell.ask(`screenshot ${whole}`);
      execFileSync('convert', [whole, '-crop', '400x32+880+0', '+repage', panel]);
      const counted = execFileSync('convert', [panel, '-fuzz', '20%', '-fill', 'black', '+opaque', '#ffc21a',
        '-fill', 'white', '-opaque', '#ffc21a', '-format', '%[fx:mean*w*h]', 'info:'], { encoding: 'utf8' });
      return Number(counted);
    };
    const pixels = await waitFor(async () => {
      const n = await amber();
      return n >= 10 && n;
    }, {
      timeout: 10000, interval: 500, what: 'the warning sign in the top bar',
    });
    console.log(`amber pixels in the top bar: ${pixels}`);
  });

  test('Alt+F4 hides the window, logs the close line once and the program keeps running', async () => {
    await shell.ask(`keys ${KEY.leftAlt} ${KEY.f4}`);
    await waitFor(async () => (await shell.windows()).length === 0, { what: 'the window to hide' });
    await waitFor(() => closeLines(program) === 1, { what: 'the close line' });
    // The shell reads the tray menu from the program's main loop: once it has, the program has
    // finished with the close.
    await shell.ask('tray');
    assert.equal(closeLines(program), 1);
    assert.ok(program.running());
  });

  test('the tray menu in the shell reads Open, a separator, Quit; "Open" brings the window back focused', async () => {
    assert.deepEqual((await shell.ask('tray')).labels.slice(-3), ['Open', '-', 'Quit']);
    await shell.ask('click Open');
    const [shown] = await waitFor(async () => {
      const found = await shell.windows();
      return found.length === 1 && found[0]['has-focus'] && found;
    }, { what: 'the window back with focus' });
    assert.equal(shown['app-id'], `${IDENTIFIER}.desktop`);
  });

  // The shell's own idle monitor, fed only by input: twenty seconds without any is idle, and a
  // pointer motion or a key press is activity again.
  for (const [what, input] of [
    ['a pointer motion', 'motion 7 5'],
    ['a key press', `keys ${KEY.leftShift}`],
  ]) {
    test(`over twenty seconds without input is idle; ${what} is activity`, async () => {
      const idle = /^[0-9]+ \[INFO\] Idle monitor: User became idle \(is idle for (2\d\.\d) s\)$/;
      const active = /^[0-9]+ \[INFO\] Idle monitor: User became active \(was idle for \d+\.\d s\)$/;
      const count = (re) => program.log().split('\n').filter((l) => re.test(l)).length;
      const idleBefore = count(idle);
      const activeBefore = count(active);
      await waitFor(() => count(idle) > idleBefore, { timeout: 45000, interval: 100, what: 'the became-idle line' });
      assert.ok((await shell.ask('idletime')).idletime >= 20000);
      // A poll just logged the line: input now is seen by the next poll more than a second old,
      // which is what it takes to count as a change.
      await sleep(1200);
      await shell.ask(input);
      // The shell takes the injected event on its own main loop, a moment after the call returns.
      await waitFor(async () => (await shell.ask('idletime')).idletime < 1000, {
        timeout: 5000,
        interval: 100,
        what: 'the shell to count the input',
      });
      await waitFor(() => count(active) > activeBefore, { timeout: 15000, what: 'the became-active line' });
      assert.ok(logLine(program, active));
    });
  }

  test('"Quit" in the tray ends the program with status 0', async () => {
    await shell.ask('click Quit');
    const { code } = await program.exited;
    assert.equal(code, 0);
    assert.match(program.log(), /\[INFO\] Exit requested\n[0-9]+ \[INFO\] App exiting\n$/);
  });
});
