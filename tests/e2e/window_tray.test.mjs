// The window's life in the tray: close hides, the tray menu shows and quits, a second start hands
// over to the running program.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, IDENTIFIER, launchProgram, makeUserDirs, pingWindow, visibleWindows, waitFor } from './lib/program.mjs';
import { EXPECTED_ICONS, differingPixels, startTrayHost } from './lib/tray_host.mjs';

const LIB = join(dirname(fileURLToPath(import.meta.url)), 'lib');
const CLOSE_LINE = /^[0-9]+ \[INFO\] Main window close requested -> hiding to tray$/gm;

const sendClose = (id) => execFileSync('/usr/bin/python3', [join(LIB, 'close_window.py'), id]);
const closeLines = (program) => (program.log().match(CLOSE_LINE) ?? []).length;

// A small real window manager on the test display, as users have one.
async function startWindowManager() {
  const proc = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  const running = () => {
    try {
      return /^Name: Openbox$/m.test(execFileSync('wmctrl', ['-m'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
    } catch {
      return false;
    }
  };
  await waitFor(running, { what: 'openbox to manage the display' });
  return {
    async stop() {
      proc.kill();
      await new Promise((resolve) => (proc.exitCode !== null ? resolve() : proc.on('exit', resolve)));
    },
  };
}

// The window's life in the tray, without a window manager (the program itself is asked to close,
// as a window manager would ask it) and under openbox (its own close action).
function windowSuite(withWindowManager) {
  const name = withWindowManager ? 'under openbox' : 'without a window manager';

  // Asks the window to close and waits for the program's close line: every request logs once,
  // which a ping answered after the close shows (the program has handled the close by then). A
  // window manager only closes what it manages, so a hidden window is asked directly.
  async function closeWindow(program, id) {
    const expected = closeLines(program) + 1;
    if (withWindowManager && visibleWindows().includes(id)) {
      execFileSync('wmctrl', ['-i', '-c', id]);
    } else {
      sendClose(id);
    }
    await waitFor(() => closeLines(program) >= expected, { what: 'the close line' });
    pingWindow(id);
    assert.equal(closeLines(program), expected);
  }

  describe(`window, tray and single instance, ${name}`, () => {
    let wm;
    let tray;
    let program;
    let windowId;

    before(async () => {
      if (withWindowManager) wm = await startWindowManager();
      tray = startTrayHost();
      await tray.next('watcher');
      program = launchProgram();
      [windowId] = await waitFor(() => {
        const ids = visibleWindows();
        return ids.length === 1 && ids;
      }, { timeout: 20000, what: 'the window to be shown' });
    });

    after(async () => {
      await program?.stop();
      tray?.stop();
      await wm?.stop();
    });

    if (!withWindowManager) {
      // Docks match the window to the desktop entry com.vornpos.hub.desktop by its class.
      test('the X11 window class names the desktop entry', () => {
        const wmClass = execFileSync('xprop', ['-id', windowId, 'WM_CLASS'], { encoding: 'utf8' });
        assert.equal(wmClass.trim(), `WM_CLASS(STRING) = "${IDENTIFIER}", "${IDENTIFIER}"`);
      });
    }

    test('the tray menu reads Open, a separator, Quit below the connection state', async () => {
      const { labels } = await tray.next('labels');
      assert.deepEqual(labels.slice(-3), ['Open', '-', 'Quit']);
      assert.ok(['Checking…', 'Online', 'Offline'].includes(labels[0]), labels[0]);
    });

    test('closing the window hides it and the program keeps running', async () => {
      await closeWindow(program, windowId);
      await waitFor(() => visibleWindows().length === 0, { what: 'the window to hide' });
      await closeWindow(program, windowId);
      assert.equal(closeLines(program), 2);
      assert.equal(visibleWindows().length, 0);
      assert.ok(program.running());
    });

    test('"Open" shows the hidden window', async () => {
      assert.equal(visibleWindows().length, 0);
      await tray.click('Open');
      await waitFor(() => visibleWindows().length === 1, { what: 'the window to be shown' });
    });

    test('a second start hands its arguments over and exits 0 without a window', async () => {
      await closeWindow(program, windowId);
      await waitFor(() => visibleWindows().length === 0, { what: 'the window to hide' });
      const args = ['vornhubapp://open "q"', 'back\\slash', 'with space'];
      // A display that does not exist: a second start that touched the window system would fail.
      const second = spawn(BINARY, args, { env: { ...process.env, DISPLAY: ':987' }, stdio: 'ignore' });
      const { code } = await new Promise((resolve) => second.on('exit', (c) => resolve({ code: c })));
      assert.equal(code, 0);
      const expected = `second instance args: ["${BINARY}", "vornhubapp://open \\"q\\"", "back\\\\slash", "with space"]\n`;
      await waitFor(() => program.output().includes(expected), { what: 'the printed arguments' });
      await waitFor(() => visibleWindows().length === 1, { what: 'the window to come back' });
    });

    test('a second start to a frozen instance gives up after 5 s, says so and exits 0', async () => {
      process.kill(program.child.pid, 'SIGSTOP');
      try {
        const started = Date.now();
        const second = spawn(BINARY, ['frozen'], { env: { ...process.env, DISPLAY: ':987' } });
        let out = '';
        second.stdout.on('data', (d) => (out += d));
        const code = await new Promise((resolve) => second.on('exit', resolve));
        const took = Date.now() - started;
        assert.equal(code, 0);
        assert.match(out, /\[vornhub::single_instance\]\[warning\] Single instance: the running instance did not answer \(.*Timeout/);
        // One deadline for the whole hand-over, however many parts of the program ask.
        assert.ok(took >= 4900 && took < 9000, `gave up after ${took} ms`);
      } finally {
        process.kill(program.child.pid, 'SIGCONT');
      }
      // The call was queued on the bus: the instance hears it once it runs again.
      await waitFor(() => program.output().includes('second instance args: ["' + BINARY + '", "frozen"]'), {
        what: 'the late hand-over',
      });
    });

    test('"Quit" ends the program with status 0 after logging the exit', async () => {
      await tray.click('Quit');
      const { code } = await program.exited;
      assert.equal(code, 0);
      assert.match(program.log(), /\[INFO\] Exit requested\n[0-9]+ \[INFO\] App exiting\n$/);
    });
  });
}

windowSuite(false);
windowSuite(true);

describe('a tray without a writable cache directory', () => {
  let tray;
  let program;

  after(async () => {
    await program?.stop();
    tray?.stop();
  });

  test('the program still starts with its tray and names an icon file that exists', async () => {
    tray = startTrayHost();
    await tray.next('watcher');
    const dirs = makeUserDirs();
    // A file where the program's cache directory would be: nothing can be written under it.
    writeFileSync(join(dirs.XDG_CACHE_HOME, IDENTIFIER), '');
    program = launchProgram({ dirs });
    await waitFor(() => visibleWindows().length === 1, { timeout: 20000, what: 'the window to be shown' });
    const { labels, icon } = await tray.next('labels');
    assert.deepEqual(labels.slice(-3), ['Open', '-', 'Quit']);
    // The file the item names is the program's icon, to the pixel.
    const file = [join(icon.themePath, icon.name), join(icon.themePath, `${icon.name}.png`)].find((f) => existsSync(f) && statSync(f).isFile());
    assert.ok(file, JSON.stringify(icon));
    assert.equal(differingPixels(file, EXPECTED_ICONS.normal), 0, file);
    assert.ok(program.running());
    assert.doesNotMatch(program.output(), /Failed to setup app/);
  });
});

describe('single instance without a session bus', () => {
  // A bus address that leads nowhere: the program must fall back to its per-user lock.
  const NO_BUS = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/vornhub-test-bus' };
  const started = [];
  const start = (dirs) => {
    const p = launchProgram({ dirs, env: NO_BUS });
    started.push(p);
    return p;
  };

  after(async () => {
    for (const p of started) await p.stop();
  });

  test('a second start hands its arguments over and exits 0 without a window', async () => {
    const dirs = makeUserDirs();
    const first = start(dirs);
    await waitFor(() => visibleWindows().length === 1, { timeout: 20000, what: 'the window to be shown' });
    const args = ['vornhubapp://open "q"', 'with space'];
    const { root, appData, logFile, ...xdg } = dirs;
    // A display that does not exist: a second start that touched the window system would fail.
    const second = spawn(BINARY, args, { env: { ...process.env, ...xdg, ...NO_BUS, DISPLAY: ':987' }, stdio: 'ignore' });
    const code = await new Promise((resolve) => second.on('exit', resolve));
    assert.equal(code, 0);
    const expected = `second instance args: ["${BINARY}", "vornhubapp://open \\"q\\"", "with space"]\n`;
    await waitFor(() => first.output().includes(expected), { what: 'the printed arguments' });
    assert.ok(first.running());
    await first.stop();
  });

  test('without a runtime directory, a data directory left group-writable is made private and holds the lock', async () => {
    const dirs = makeUserDirs();
    // An earlier run under a group umask left the data directory 0775.
    mkdirSync(dirs.appData, { recursive: true });
    chmodSync(dirs.appData, 0o775);
    const env = { ...NO_BUS, XDG_RUNTIME_DIR: '' };
    const old = process.umask(0o002);
    let first;
    try {
      first = launchProgram({ dirs, env });
      started.push(first);
    } finally {
      process.umask(old);
    }
    await waitFor(() => !first.running() || visibleWindows().length === 1, { timeout: 20000, what: 'the window or an exit' });
    assert.ok(first.running(), `the program ended: ${first.output()}`);
    assert.equal(statSync(dirs.appData).mode & 0o777, 0o700);
    const { root, appData, logFile, ...xdg } = dirs;
    const second = spawn(BINARY, ['again'], { env: { ...process.env, ...xdg, ...env, DISPLAY: ':987' }, stdio: 'ignore' });
    assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0);
    await waitFor(() => first.output().includes('second instance args: '), { what: 'the hand-over' });
    await first.stop();
  });

  test('of three starts at once, one runs and the other two hand over', async () => {
    const dirs = makeUserDirs();
    const three = [start(dirs), start(dirs), start(dirs)];
    await waitFor(() => three.filter((p) => !p.running()).length >= 2, { timeout: 20000, what: 'two starts to end' });
    const running = three.filter((p) => p.running());
    assert.equal(running.length, 1);
    for (const p of three.filter((q) => !q.running())) assert.deepEqual(await p.exited, { code: 0, signal: null });
    await waitFor(() => (running[0].output().match(/^second instance args: /gm) ?? []).length === 2, {
      what: 'both hand-overs',
    });
    await waitFor(() => visibleWindows().length === 1, { timeout: 20000, what: 'the window to be shown' });
  });
});

describe('what a second start may hand over on the session bus', () => {
  let program;
  after(async () => {
    await program?.stop();
  });

  const secondStart = async (args) => {
    const second = spawn(BINARY, args, { env: { ...process.env, DISPLAY: ':987' }, stdio: 'ignore' });
    return new Promise((resolve) => second.on('exit', resolve));
  };
  const printed = () => program.output().match(/^second instance args: .*$/gm) ?? [];

  test('arguments are printed with every control and direction mark escaped; more than 64 KiB is refused', async () => {
    program = launchProgram();
    await waitFor(() => visibleWindows().length === 1, { timeout: 20000, what: 'the window to be shown' });

    // A file name that reads backwards from the mark on, a C1 "next line", a terminal escape.
    assert.equal(await secondStart(['invoice\u202Egpj.exe', 'next\u0085line', 'esc\u001b[2J', '\u2066isolated\u2069']), 0);
    const expected = `second instance args: ["${BINARY}", "invoice\\u{202e}gpj.exe", "next\\u{85}line", "esc\\u{1b}[2J", "\\u{2066}isolated\\u{2069}"]`;
    await waitFor(() => printed().length === 1, { what: 'the printed arguments' });
    assert.deepEqual(printed(), [expected]);

    // The running instance answers the call before the later start exits, so the refusal is
    // already written then.
    const flood = 'x'.repeat(70000);
    assert.equal(await secondStart([flood]), 0);
    const bytes = BINARY.length + 1 + flood.length + 1 + process.cwd().length + 1;
    assert.match(
      program.output(),
      new RegExp(`\\[vornhub::single_instance\\]\\[warning\\] Single instance: refused a hand-over of ${bytes} bytes of arguments \\(at most 65536\\)\\n`),
    );
    assert.deepEqual(printed(), [expected]);
    assert.ok(program.running());
  });
});
