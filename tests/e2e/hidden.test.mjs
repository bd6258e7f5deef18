// The program while its window is hidden, as on a till that keeps it in the tray all day: events
// for the page wait until the window is shown again, and no software GL stack is mapped where the
// machine has no GPU.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, pingWindow, startProgram, visibleWindows, waitFor } from './lib/program.mjs';
import { makeTestCa } from './lib/tls.mjs';
import { probe, startIdleMonitor, startSteeredServer } from './lib/monitors_fixture.mjs';

const LIB = join(dirname(fileURLToPath(import.meta.url)), 'lib');
const hasRenderNode = () => {
  try {
    return readdirSync('/dev/dri').some((f) => f.startsWith('renderD'));
  } catch {
    return false;
  }
};

describe('the hidden window', () => {
  let ca;
  let server;
  let program;
  let idle;
  before(async () => {
    ca = makeTestCa();
    server = await startSteeredServer(ca, probe.ok(0));
    // Idle time from the session bus's idle monitor, which counts the program's polls.
    idle = await startIdleMonitor();
    program = await startProgram({
      env: { VORNHUB_PROBE_URL: server.origin, SSL_CERT_FILE: ca.caFile, XDG_SESSION_TYPE: 'wayland' },
    });
    await waitFor(() => visibleWindows().length === 1, { timeout: 20000, what: 'the window to show' });
  });
  after(async () => {
    await program?.stop();
    await idle?.stop();
    await server?.close();
  });

  test('events wait while hidden: the latest of each state, every one-shot in order, before the window maps', async () => {
    const { driver } = program;
    // The page records every event it hears, with what it could see of its window at that moment.
    await driver.executeAsyncScript(
      `const done = arguments[0];
       window.__heard = [];
       const record = (e) => window.__heard.push({ event: e.event, payload: e.payload, seen: document.visibilityState });
       Promise.all(['connection-status', 'user-idle', 'held-one'].map((n) => window.__VORN_IPC__.listen(n, record))).then(() => done());`,
    );
    await waitFor(() => driver.executeScript('return window.__heard.some((e) => e.event === "user-idle")'), {
      timeout: 15000,
      what: 'the page to hear the monitors while shown',
    });
    const windowId = visibleWindows()[0];
    execFileSync('/usr/bin/python3', [join(LIB, 'close_window.py'), windowId]);
    await waitFor(() => visibleWindows().length === 0, { what: 'the window to hide' });
    // The program has handled the hide, and what it sent the page before then is in (the
    // script below reaches the page after it).
    pingWindow(windowId);
    const heardAtHide = await driver.executeScript('return window.__heard.length');
    const probesAtHide = server.requests.length;

    // One-shot events from the page itself, through the bridge, interleaved with the monitors.
    const emit = (n) => driver.executeAsyncScript('window.__VORN_IPC__.emit("held-one", arguments[0]).then(() => arguments[1]())', n);
    // Both monitors emit after the first: a second idle poll follows the emission of the first,
    // and a third probe the emissions of the two before it.
    const polls = idle.queries();
    const probes = server.requests.length;
    await emit(1);
    await waitFor(() => idle.queries() >= polls + 2 && server.requests.length >= probes + 3, {
      timeout: 30000,
      interval: 200,
      what: 'both monitors to emit after the first one-shot',
    });
    await emit(2);
    await emit(3);
    // The monitor probes one after another and emits each result before the next probe: a third
    // request means the two before it were emitted, and they had their chance to reach the page.
    await waitFor(() => server.requests.length >= probesAtHide + 3, { timeout: 20000, what: 'three probes while hidden' });
    assert.equal(await driver.executeScript('return window.__heard.length'), heardAtHide, 'nothing reaches the hidden page');

    // A second start shows the window again.
    const second = spawn(BINARY, [], { stdio: 'ignore' });
    assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0);
    await waitFor(() => visibleWindows().length === 1, { what: 'the window to come back' });
    const released = await waitFor(async () => {
      const heard = await driver.executeScript('return window.__heard');
      return heard.length >= heardAtHide + 5 ? heard.slice(heardAtHide) : null;
    }, { what: 'the held events' });
    const names = released.slice(0, 5).map((e) => e.event);
    assert.deepEqual(names.filter((n) => n === 'held-one').length, 3, JSON.stringify(names));
    assert.equal(names.filter((n) => n === 'connection-status').length, 1, JSON.stringify(names));
    assert.equal(names.filter((n) => n === 'user-idle').length, 1, JSON.stringify(names));
    assert.deepEqual(released.filter((e) => e.event === 'held-one').slice(0, 3).map((e) => e.payload), [1, 2, 3]);
    // Both state events arrived after the first one-shot, so they come after it.
    assert.equal(names[0], 'held-one', JSON.stringify(names));
    // The page had them before it was on screen.
    assert.deepEqual(released.slice(0, 5).map((e) => e.seen), Array(5).fill('hidden'));
  });

  test('no software GL in the program without a render node', { skip: hasRenderNode() && 'this machine has a GPU render node' }, () => {
    const maps = readFileSync(`/proc/${program.pid()}/maps`, 'utf8');
    const gl = [...new Set(maps.split('\n').map((l) => l.split(/\s+/)[5]).filter((p) => /libLLVM|swrast|_dri\.so/.test(p ?? '')))];
    assert.deepEqual(gl, []);
  });
});
