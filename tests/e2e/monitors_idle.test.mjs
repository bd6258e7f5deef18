// The idle monitor and what hangs off it in the real program: the disk check on a data volume the
// test resizes, the navigation badges, and the update check on each idle period. Idle time comes
// from the session bus's idle monitor (a fixture), one test reads the real X server's.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { By } from 'selenium-webdriver';
import { makeUserDirs, startProgram, waitFor } from './lib/program.mjs';
import { linesMatching, startIdleMonitor } from './lib/monitors_fixture.mjs';
import { startTrayHost } from './lib/tray_host.mjs';

const GIB = 1024 * 1024 * 1024;
const DISK_LINE = 'Relevant disk volume is running low on free space!';

const text = (driver, css) =>
  driver.findElements(By.css(css)).then((els) => (els.length ? els[0].getText() : null));

const waitForLine = (program, re, what, timeout = 30000) =>
  waitFor(() => linesMatching(program.log(), re).length > 0, { timeout, interval: 200, what });

describe('idle monitor over the session bus', () => {
  let idle;
  before(async () => {
    idle = await startIdleMonitor();
  });
  after(async () => {
    await idle?.stop();
  });

  test('an idle period on a shrunken data volume: low-disk line, warn badge, Start page warning, tray', async () => {
    // The data directory is a tmpfs of its own in the harness's mount namespace.
    const dirs = makeUserDirs();
    mkdirSync(dirs.appData, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8g,mode=700', 'tmpfs', dirs.appData]);
    idle.set(0);
    const tray = startTrayHost();
    await tray.next('watcher');
    const program = await startProgram({ dirs, env: { XDG_SESSION_TYPE: 'wayland' } });
    try {
      const { driver } = program;
      const startup = new RegExp(
        `^\\d+ \\[INFO\\] Disk monitor: disk ok \\(startup\\) mount=${dirs.appData} available=\\d+ bytes$`,
      );
      await waitForLine(program, startup, 'the start-up disk line');
      const first = (await program.invoke('get_disk_status')).value;
      assert.equal(first.mountPoint, dirs.appData);
      assert.equal(first.isLow, false);
      assert.equal(first.totalBytes, 8 * GIB);

      await driver.executeScript("location.hash = '#/start'");
      await waitFor(() => text(driver, '.disk-ok'), { what: 'the healthy disk text' });
      assert.equal(await text(driver, '.disk-ok'), `✓ Disk volume "${dirs.appData}" is healthy with enough free space.`);

      execFileSync('mount', ['-o', 'remount,size=1g', dirs.appData]);
      // The stored reading is returned unchanged until the next idle check.
      assert.deepEqual((await program.invoke('get_disk_status')).value, first);

      idle.set(25000);
      await waitForLine(program, /\[INFO\] Idle monitor: User became idle \(is idle for 25\.0 s\)$/, 'the became-idle line');
      await waitForLine(
        program,
        new RegExp(`\\[WARN\\] Disk monitor: LOW DISK SPACE \\(idle\\) mount=${dirs.appData} available=\\d+ bytes$`),
        'the low-disk line',
      );
      await waitForLine(program, /\[INFO\] Nav badges: emitting \(idle\)$/, 'the idle badges');
      await waitForLine(program, /Updater: check failed \(idle\)/, 'the update check on idle');
      await waitFor(() => text(driver, '.disk-warn'), { what: 'the Start page disk warning' });
      assert.match(await text(driver, '.disk-warn'), new RegExp(`Disk volume "${dirs.appData}" is \\d+\\.\\d\\d% full`));
      const stored = (await program.invoke('get_disk_status')).value;
      assert.equal(stored.isLow, true);
      assert.equal(stored.totalBytes, GIB);
      // The tray needs attention and says why, above its menu.
      const warned = await waitFor(async () => {
        const state = await tray.read();
        return state.menu.some((e) => e.label === DISK_LINE) && state;
      }, { timeout: 10000, interval: 200, what: 'the low-disk line in the tray' });
      assert.equal(warned.status, 'NeedsAttention');
      assert.deepEqual(warned.menu.slice(-5).map((e) => e.label), [DISK_LINE, '-', 'Open', '-', 'Quit']);

      // Back at the keyboard: the badges are computed again and now see the low disk.
      idle.set(2400);
      await waitForLine(program, /\[INFO\] Idle monitor: User became active \(was idle for \d+\.\d s\)$/, 'the became-active line');
      await waitForLine(program, /\[INFO\] Nav badges: emitting \(active\)$/, 'the active badges');
      await waitFor(() => driver.findElements(By.css('.nav-start .row-badge.badge-warn')).then((e) => e.length === 1), {
        what: 'the warn badge on Start',
      });
      assert.equal(await text(driver, '.nav-start .row-badge'), '!');
      // The order of one idle period's lines.
      const lines = linesMatching(program.log(), /Idle monitor: User|Disk monitor: LOW|Nav badges/).map((l) => l.replace(/^\d+ /, ''));
      assert.deepEqual(lines.slice(0, 3), [
        '[INFO] Idle monitor: User became idle (is idle for 25.0 s)',
        `[WARN] Disk monitor: LOW DISK SPACE (idle) mount=${dirs.appData} available=${stored.availableBytes} bytes`,
        '[INFO] Nav badges: emitting (idle)',
      ]);
    } finally {
      execFileSync('umount', ['-l', dirs.appData]);
      await program.stop();
      tray.stop();
    }
  });

  test('a failing idle query reads as zero: never idle, no changes', async () => {
    idle.set('error');
    const program = await startProgram({ env: { XDG_SESSION_TYPE: 'wayland' } });
    try {
      // Two polls at least. A poll writes its line after its event, so the third event the page
      // hears means the two polls before it are complete. The service is there, so it stays the
      // source despite its errors.
      await program.driver.executeScript(
        "window.__idlePolls = []; window.__VORN_IPC__.listen('user-idle', (e) => window.__idlePolls.push(e.payload));",
      );
      const polls = await waitFor(async () => {
        const heard = await program.driver.executeScript('return window.__idlePolls');
        return heard.length >= 3 && heard;
      }, { timeout: 30000, interval: 200, what: 'three polls' });
      assert.ok(polls.every((p) => p.isIdle === false), JSON.stringify(polls));
      assert.deepEqual(linesMatching(program.log(), /Idle monitor: User|Nav badges/), []);
      assert.equal(linesMatching(program.log(), /\[INFO\] Idle monitor: idle time from org\.gnome\.Mutter\.IdleMonitor$/).length, 1);
    } finally {
      await program.stop();
      idle.set(0);
    }
  });
});

describe('idle monitor on the X server', () => {
  test('twenty seconds without input is idle; a pointer move is activity', async () => {
    const program = await startProgram();
    try {
      const { driver } = program;
      // Every poll's event, as the page receives it.
      await driver.executeScript(
        "window.__idlePolls = []; window.__VORN_IPC__.listen('user-idle', (e) => window.__idlePolls.push(e.payload));",
      );
      execFileSync('xdotool', ['mousemove', '5', '5']);
      await waitForLine(program, /\[INFO\] Idle monitor: User became idle \(is idle for [23]\d\.\d s\)$/, 'the became-idle line', 60000);
      const polls = await driver.executeScript('return window.__idlePolls');
      const last = polls.at(-1);
      assert.equal(last.isIdle, true);
      assert.equal(last.thresholdMs, 20000);
      // Move right after a poll, so the next one sees more than a second of calm: a move noticed
      // within its first second changes the state silently.
      const count = polls.length;
      await waitFor(() => driver.executeScript('return window.__idlePolls.length').then((n) => n > count), {
        what: 'the next poll',
      });
      execFileSync('xdotool', ['mousemove', '40', '40']);
      await waitForLine(program, /\[INFO\] Idle monitor: User became active \(was idle for \d+\.\d s\)$/, 'the became-active line', 15000);
      await waitForLine(program, /\[INFO\] Nav badges: emitting \(active\)$/, 'the active badges');
    } finally {
      await program.stop();
    }
  });

  test('on Wayland without the idle service, idle time comes from the X server, said once in the log', async () => {
    const program = await startProgram({ env: { XDG_SESSION_TYPE: 'wayland' } });
    try {
      const { driver } = program;
      await driver.executeScript(
        "window.__idlePolls = []; window.__VORN_IPC__.listen('user-idle', (e) => window.__idlePolls.push(e.payload));",
      );
      execFileSync('xdotool', ['mousemove', '7', '7']);
      // Calm since the move: a reading past a second can only be the X server's.
      await waitFor(() => driver.executeScript('return window.__idlePolls.some((p) => p.idleMs > 1000)'), {
        timeout: 20000,
        what: "a poll with the X server's idle time",
      });
      await waitFor(() => driver.executeScript('return window.__idlePolls.length >= 3'), { timeout: 20000, what: 'three polls' });
      assert.deepEqual(linesMatching(program.log(), /Idle monitor: (idle time from|no idle time source)/).map((l) => l.replace(/^\d+ /, '')), [
        '[INFO] Idle monitor: idle time from the X screen-saver extension',
      ]);
    } finally {
      await program.stop();
    }
  });
});
