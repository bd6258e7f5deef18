// Desktop notifications from the real program to a real notification server (dunst) on the
// test desktop: what is shown and when, what its default action does, and a desktop without one.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeUserDirs, startProgram, visibleWindows, waitFor } from './lib/program.mjs';
import { makeTestCa } from './lib/tls.mjs';
import {
  UPDATE_PATH,
  linesMatching,
  makeReleaseKey,
  manifest,
  probe,
  startIdleMonitor,
  startSteeredServer,
  updates,
} from './lib/monitors_fixture.mjs';
import { startNotificationServer } from './lib/notification_server.mjs';

const LIB = join(dirname(fileURLToPath(import.meta.url)), 'lib');
const SEVEN_MINUTES = 7 * 60 * 1000;
const DRIFT = 'Time drift is more than 5 minutes!';
const DISK = 'Relevant disk volume is running low on free space!';

const notificationLines = (program) => linesMatching(program.log(), /\[INFO\] Notification: /);
const hash = (program) => program.driver.executeScript('return location.hash');

// "YYYY-MM-DD HH:MM" in local time, as the Start page writes it.
const minutes = (ms) => {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
};

describe('desktop notifications', () => {
  let ca;
  let probeServer;
  let updateServer;
  let key;
  let idle;
  before(async () => {
    ca = makeTestCa();
    key = makeReleaseKey();
    probeServer = await startSteeredServer(ca, probe.ok());
    updateServer = await startSteeredServer(ca, updates.noContent());
    idle = await startIdleMonitor();
  });
  after(async () => {
    await probeServer?.close();
    await updateServer?.close();
    await idle?.stop();
    key?.cleanup();
  });

  const launch = (dirs = makeUserDirs()) =>
    startProgram({
      dirs,
      env: {
        VORNHUB_PROBE_URL: probeServer.origin,
        VORNHUB_UPDATE_ENDPOINT: `${updateServer.origin}${UPDATE_PATH}`,
        VORNHUB_UPDATE_PUBKEY: key.pubkey,
        SSL_CERT_FILE: ca.caFile,
        XDG_SESSION_TYPE: 'wayland',
      },
    });

  const shownWindow = async () =>
    (await waitFor(() => visibleWindows().length === 1 && visibleWindows(), { timeout: 20000, what: 'the window' }))[0];

  // Closed the way a window manager asks: the program hides it in the tray.
  async function hideWindow() {
    const id = await shownWindow();
    execFileSync('/usr/bin/python3', [join(LIB, 'close_window.py'), id]);
    await waitFor(() => visibleWindows().length === 0, { what: 'the window to hide' });
  }

  // Some probe cycles from now, so that a second notification would have had its chance.
  async function probeCycles(n) {
    const target = probeServer.requests.length + n;
    await waitFor(() => probeServer.requests.length >= target, { timeout: 15000 * n, interval: 200, what: `${n} probes` });
  }

  test('clock drift while the window is hidden: one notification with the Start page texts', async () => {
    probeServer.behave = probe.ok();
    const server = await startNotificationServer();
    const program = await launch();
    try {
      await shownWindow();
      await probeCycles(1);
      await hideWindow();
      const from = Date.now();
      probeServer.behave = probe.ok(SEVEN_MINUTES);
      await waitFor(() => notificationLines(program).length > 0, { timeout: 20000, interval: 200, what: 'the notification line' });
      const to = Date.now();
      await probeCycles(3);
      assert.equal(server.displayed(), 1);
      if (process.env.VORNHUB_SCREENSHOT_DIR) {
        execFileSync('import', ['-window', 'root', '-crop', '640x200+640+0', '+repage',
          join(process.env.VORNHUB_SCREENSHOT_DIR, 'notification.png')]);
      }
      const shown = server.history();
      assert.equal(shown.length, 1);
      assert.equal(shown[0].app, 'VORN Hub');
      assert.equal(shown[0].summary, DRIFT);
      // The local clock was read at some moment between the switch and the log line.
      const candidates = new Set();
      for (let t = from - 1000; t <= to + 1000; t += 1000) {
        candidates.add(
          `VORN System time: ${minutes(t + SEVEN_MINUTES)}\nThis Linux time: ${minutes(t)}\n` +
            "It's important that time on this Linux is fixed to be correct.",
        );
      }
      assert.ok(candidates.has(shown[0].body), shown[0].body);
      assert.deepEqual(notificationLines(program).map((l) => l.replace(/^\d+ /, '')), [`[INFO] Notification: ${DRIFT}`]);
    } finally {
      probeServer.behave = probe.ok();
      await program.stop();
      await server.stop();
    }
  });

  test('drift the user sees in the focused window is not notified, then or after hiding', async () => {
    probeServer.behave = probe.ok();
    const server = await startNotificationServer();
    const program = await launch();
    try {
      await shownWindow();
      await waitFor(() => program.driver.executeScript('return document.hasFocus()'), { what: 'the focused page' });
      await probeCycles(1);
      probeServer.behave = probe.ok(SEVEN_MINUTES);
      await probeCycles(2);
      await hideWindow();
      await probeCycles(2);
      assert.equal(server.displayed(), 0);
      assert.deepEqual(notificationLines(program), []);
    } finally {
      probeServer.behave = probe.ok();
      await program.stop();
      await server.stop();
    }
  });

  test('a data volume shrunk below 4 GiB: one notification after the idle check; its action opens Start', async () => {
    const server = await startNotificationServer();
    const dirs = makeUserDirs();
    mkdirSync(dirs.appData, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8g,mode=700', 'tmpfs', dirs.appData]);
    idle.set(0);
    const program = await launch(dirs);
    try {
      await shownWindow();
      await program.driver.executeScript("location.hash = '#/settings'");
      await hideWindow();
      execFileSync('mount', ['-o', 'remount,size=1g', dirs.appData]);
      assert.deepEqual(notificationLines(program), []);
      idle.set(25000);
      await waitFor(() => notificationLines(program).length > 0, { timeout: 30000, interval: 200, what: 'the notification line' });
      await waitFor(() => server.displayed() === 1, { what: 'the notification on screen' });
      const reading = (await program.invoke('get_disk_status')).value;
      assert.equal(reading.isLow, true);

      server.activate();
      await shownWindow();
      await waitFor(async () => (await hash(program)) === '#/start', { what: 'the Start page' });

      const shown = server.history();
      assert.equal(shown.length, 1);
      assert.equal(shown[0].summary, DISK);
      const percent = (((reading.totalBytes - reading.availableBytes) / reading.totalBytes) * 100).toFixed(2);
      assert.equal(shown[0].body, `Disk volume "${dirs.appData}" is ${percent}% full`);
      assert.deepEqual(notificationLines(program).map((l) => l.replace(/^\d+ /, '')), [`[INFO] Notification: ${DISK}`]);
    } finally {
      idle.set(0);
      execFileSync('umount', ['-l', dirs.appData]);
      await program.stop();
      await server.stop();
    }
  });

  test('a signed update found on an idle check: one notification; its action keeps the current page', async () => {
    updateServer.behave = updates.noContent();
    const server = await startNotificationServer();
    idle.set(0);
    const program = await launch();
    try {
      await shownWindow();
      await waitFor(() => linesMatching(program.log(), /Updater: no update \(startup\)/).length === 1, { what: 'the start-up check' });
      await program.driver.executeScript("location.hash = '#/apps'");
      await hideWindow();
      updateServer.behave = updates.json(manifest(key));
      idle.set(25000);
      await waitFor(() => notificationLines(program).length > 0, { timeout: 30000, interval: 200, what: 'the notification line' });
      // Activity needs more than a second of idle time to be noticed.
      idle.set(3000);
      await waitFor(() => linesMatching(program.log(), /User became active/).length === 1, { timeout: 20000, what: 'activity' });
      idle.set(25000);
      await waitFor(() => linesMatching(program.log(), /User became idle/).length === 2, { timeout: 20000, what: 'a second idle period' });
      await waitFor(() => server.displayed() === 1, { what: 'the notification on screen' });

      server.activate();
      await shownWindow();
      assert.equal(await hash(program), '#/apps');
      // Only the update is asked about here: the machine's own disk is not this test's.
      const shown = server.history().filter((n) => n.summary.startsWith('Update'));
      assert.deepEqual(shown.map(({ summary, body }) => ({ summary, body })), [
        { summary: 'Update available: v0.2.0', body: 'You can update your VORN Hub.' },
      ]);
      assert.equal(linesMatching(program.log(), /Notification: Update/).length, 1);
    } finally {
      idle.set(0);
      updateServer.behave = updates.noContent();
      await program.stop();
      await server.stop();
    }
  });

  test('no notification service on the bus: one log line, and the program goes on', async () => {
    probeServer.behave = probe.ok();
    const program = await launch();
    try {
      await shownWindow();
      await waitFor(() => /Notifications: /.test(program.log()), { what: 'the notifications line' });
      await hideWindow();
      probeServer.behave = probe.ok(SEVEN_MINUTES);
      await probeCycles(2);
      const status = (await program.invoke('get_connection_status')).value;
      assert.equal(status.state, 'online');
      assert.ok(status.driftMs > 6 * 60 * 1000);
      assert.deepEqual(linesMatching(program.log(), /Notification/).map((l) => l.replace(/^\d+ /, '')), [
        '[INFO] Notifications: none will be shown (no org.freedesktop.Notifications service on the session bus)',
      ]);
      assert.deepEqual(linesMatching(program.log(), /\[(WARN|ERROR)\]/), []);
    } finally {
      probeServer.behave = probe.ok();
      await program.stop();
    }
  });
});
