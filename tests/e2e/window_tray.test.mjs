// The window's life in the tray: close hides, the tray menu shows and quits, a second start hands
// over to the running program.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, launchProgram, sleep, visibleWindows, waitFor } from './lib/program.mjs';

const LIB = join(dirname(fileURLToPath(import.meta.url)), 'lib');
const CLOSE_LINE = /^[0-9]+ \[INFO\] Main window close requested -> hiding to tray$/gm;

// The test's own tray host on the private session bus.
function startTrayHost() {
  const proc = spawn('/usr/bin/python3', [join(LIB, 'tray_host.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const messages = [];
  createInterface({ input: proc.stdout }).on('line', (line) => messages.push(JSON.parse(line)));
  return {
    proc,
    next: (key) => waitFor(() => messages.find((m) => key in m), { what: `tray host "${key}"` }),
    async click(label) {
      const before = messages.length;
      proc.stdin.write(`click ${label}\n`);
      return waitFor(() => messages.slice(before).find((m) => m.clicked === label), { what: `click ${label}` });
    },
    stop: () => proc.kill(),
  };
}

const sendClose = (id) => execFileSync('/usr/bin/python3', [join(LIB, 'close_window.py'), id]);
const closeLines = (program) => (program.log().match(CLOSE_LINE) ?? []).length;

// Asks the window to close the way a window manager does, and waits for the program's close line.
// Under Xvfb with no window manager and a busy machine, GTK now and then never acts on such a
// message (the main loop is idle, the message is simply not seen); resending then is what a user
// clicking the close button again does. Every request that arrives must log exactly once.
async function closeWindow(program, knownId) {
  const expected = closeLines(program) + 1;
  for (let attempt = 0; attempt < 5; attempt++) {
    // The window shown now, if any: do not trust an id from before it was hidden and shown again.
    const id = visibleWindows()[0] ?? knownId;
    sendClose(id);
    const seen = await waitFor(() => closeLines(program) >= expected, { timeout: 1500 }).catch(() => false);
    if (seen) break;
  }
  assert.equal(closeLines(program), expected);
}

describe('window, tray and single instance', () => {
  let tray;
  let program;
  let windowId;

  before(async () => {
    tray = startTrayHost();
    await tray.next('watcher');
    program = launchProgram();
    [windowId] = await waitFor(() => {
      const ids = visibleWindows();
      return ids.length === 1 && ids;
    }, { what: 'the window to be shown' });
  });

  after(async () => {
    await program?.stop();
    tray?.stop();
  });

  test('the tray menu reads Open, a separator, Quit', async () => {
    const { labels } = await tray.next('labels');
    assert.deepEqual(labels, ['Open', '-', 'Quit']);
  });

  test('closing the window hides it and the program keeps running', async () => {
    await closeWindow(program, windowId);
    await waitFor(() => visibleWindows().length === 0, { what: 'the window to hide' });
    await closeWindow(program, windowId);
    await sleep(200);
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

  test('"Quit" ends the program with status 0 after logging the exit', async () => {
    await tray.click('Quit');
    const { code } = await program.exited;
    assert.equal(code, 0);
    assert.match(program.log(), /\[INFO\] Exit requested\n[0-9]+ \[INFO\] App exiting\n$/);
  });
});
