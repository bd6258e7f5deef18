// The program's logs and data directory in trouble: the service log stays the user's alone
// whatever an earlier run left, and a data directory that cannot be written costs only the file
// log and what the page stores, never the tray or the window.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { IDENTIFIER, launchProgram, makeUserDirs, startProgram, waitFor } from './lib/program.mjs';
import { startTrayHost } from './lib/tray_host.mjs';

const serviceLogDir = (dirs) => join(dirs.XDG_STATE_HOME, IDENTIFIER, 'logs');
const serviceLog = (dirs) => {
  const file = join(serviceLogDir(dirs), 'vornhub-service.log');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};
const modeOf = (path) => statSync(path).mode & 0o777;

describe('the service log', () => {
  // Left by an earlier version: readable to every user of the till.
  const cases = [
    { name: 'made by the program', before: () => {} },
    {
      name: 'left readable to all by an earlier run',
      before: (dirs) => {
        mkdirSync(serviceLogDir(dirs), { recursive: true, mode: 0o755 });
        chmodSync(serviceLogDir(dirs), 0o755);
        writeFileSync(join(serviceLogDir(dirs), 'vornhub-service.log'), 'earlier\n', { mode: 0o644 });
        chmodSync(join(serviceLogDir(dirs), 'vornhub-service.log'), 0o644);
      },
    },
  ];
  for (const c of cases) {
    test(`is private to the user when ${c.name}`, async () => {
      const dirs = makeUserDirs();
      c.before(dirs);
      const old = process.umask(0o022);
      let program;
      try {
        program = launchProgram({ dirs });
      } finally {
        process.umask(old);
      }
      try {
        await waitFor(() => serviceLog(dirs).includes('App started, setting it up...'), {
          timeout: 20000,
          what: 'the service log',
        });
        assert.equal(modeOf(serviceLogDir(dirs)).toString(8), '700');
        assert.equal(modeOf(join(serviceLogDir(dirs), 'vornhub-service.log')).toString(8), '600');
        assert.ok(serviceLog(dirs).startsWith(c.name.startsWith('left') ? 'earlier\n' : '['));
      } finally {
        await program.stop();
      }
    });
  }
});

// A read-only file system on the data directory, as a till whose disk went read-only after an
// error has it. The harness runs every file in a mount namespace of its own as (namespace) root,
// so the test mounts a read-only tmpfs there; a chmod would not do, as root writes through it.
describe('a read-only data directory', () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('costs only the file log and the stored settings: tray, window and monitors go on', async (t) => {
    const dirs = makeUserDirs();
    mkdirSync(dirs.appData, { recursive: true });
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'ro,mode=700', 'vornhub-ro', dirs.appData], { stdio: 'pipe' });
    } catch (e) {
      t.skip(`cannot mount a read-only file system here: ${e.stderr}`);
      return;
    }
    cleanups.push(() => {
      execFileSync('umount', [dirs.appData]);
      rmSync(dirs.root, { recursive: true, force: true });
    });
    assert.throws(() => writeFileSync(join(dirs.appData, 'probe'), ''), /EROFS/);

    const tray = startTrayHost();
    cleanups.push(() => tray.stop());
    await tray.next('watcher');
    const program = await startProgram({ dirs });
    cleanups.push(() => program.stop({ keepDirs: true }));
    const { labels } = await tray.next('labels');
    assert.deepEqual(labels.slice(-3), ['Open', '-', 'Quit']);

    await waitFor(() => serviceLog(dirs).includes('App started, setting it up...'), { what: 'the start line' });
    // One line says so; the updater and the probe, pointed at a closed port, may warn as well.
    const said = (serviceLog(dirs).match(/^.*Application log.*$/gm) ?? []).map((l) => l.replace(/^\[[^\]]*\]\[[^\]]*\]/, ''));
    assert.deepEqual(said, [
      '[vornhub::app_log][warning] Application log not opened, going on without it: Read-only file system',
    ]);
    assert.doesNotMatch(program.output(), /Failed to setup app/);

    // The monitors answer as ever.
    const disk = await program.invoke('get_disk_status');
    assert.ok(disk.ok && disk.value.totalBytes > 0, JSON.stringify(disk));
    const connection = await program.invoke('get_connection_status');
    assert.ok(connection.ok, JSON.stringify(connection));

    // The Settings page shows why nothing can be stored, as for any other storage error.
    await program.driver.executeScript("location.hash = '#/settings'");
    await waitFor(
      () => program.driver.executeScript("return !!document.querySelector('.settings-error .details-toggle')"),
      { timeout: 90000, interval: 200, what: 'the storage error on the Settings page' },
    );
    // In the user's words on the page; the system's own behind "Details".
    await program.driver.findElement({ css: '.settings-error .details-toggle' }).click();
    const error = await waitFor(
      () => program.driver.executeScript("return document.querySelector('.settings-error .details-text')?.textContent"),
      { what: 'the details' },
    );
    assert.match(error, /Read-only file system/);
  });
});
