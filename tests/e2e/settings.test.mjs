// The Settings page in the real program, with the storage chain on a real keyring: choices
// survive a restart, the database on disk is encrypted, a desktop without a Secret Service gets
// the error on the page while the page stays usable and opens the database once one appears, the
// page's objects keep their key order, and the login entry names the program safely.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { BINARY, makeUserDirs, startProgram, waitFor } from './lib/program.mjs';
import { startKeyring } from './lib/keyring.mjs';

// The key derivation takes seconds, more on a busy machine.
const SLOW = { timeout: 90000, interval: 200 };

async function openSettings(driver) {
  await driver.executeScript("location.hash = '#/settings'");
  return waitFor(() => pageState(driver).then((s) => s.ready && s), { ...SLOW, what: 'the Settings page to load' });
}

function pageState(driver) {
  return driver.executeScript(`
    const box = document.querySelector('.page input[type="checkbox"]');
    const select = document.querySelector('.page select');
    const error = document.querySelector('.settings-error .hint');
    return {
      ready: !!box && !box.disabled && !select.disabled,
      ticked: box ? box.checked : null,
      language: select ? select.value : null,
      error: error ? error.textContent : null,
    };`);
}

// The error's original text, behind "Details"; null when the page offers none.
async function errorDetails(driver) {
  const toggles = await driver.findElements({ css: '.settings-error .details-toggle' });
  if (toggles.length === 0) return null;
  await toggles[0].click();
  return waitFor(
    () => driver.executeScript("return document.querySelector('.settings-error .details-text')?.textContent"),
    { what: 'the details' },
  );
}

const OPEN_FAILED =
  'The settings could not be opened. Click Try again; if it fails again, contact VORN support and show them the details.';

async function changed(driver, what) {
  return waitFor(() => pageState(driver).then((s) => s.ready && s), { ...SLOW, what });
}

async function pickLanguage(driver, code) {
  await driver.findElement({ css: `.page select option[value="${code}"]` }).click();
  return changed(driver, `language ${code} to be saved`);
}

describe('Settings page', () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('start with login and the language survive a restart', async () => {
    const keyring = await startKeyring('user');
    cleanups.push(() => keyring.stop());
    const dirs = makeUserDirs();
    cleanups.push(() => rmSync(dirs.root, { recursive: true, force: true }));
    const entry = join(dirs.XDG_CONFIG_HOME, 'autostart', 'vornhub.desktop');

    let program = await startProgram({ dirs, env: keyring.env });
    try {
      const first = await openSettings(program.driver);
      assert.deepEqual(first, { ready: true, ticked: false, language: 'en', error: null });
      await program.driver.findElement({ css: '.page input[type="checkbox"]' }).click();
      const ticked = await changed(program.driver, 'start with login to be saved');
      assert.equal(ticked.ticked, true);
      assert.equal(ticked.error, null);
      const picked = await pickLanguage(program.driver, 'sr');
      assert.deepEqual(picked, { ready: true, ticked: true, language: 'sr', error: null });
      assert.equal(readFileSync(entry, 'utf8').split('\n').length, 9); // eight lines and the last line feed
      assert.match(program.log(), /DB key db_is_new: true/);
    } finally {
      await program.stop({ keepDirs: true });
    }
    const db = readFileSync(join(dirs.appData, '.local.db'));
    assert.ok(db.length > 0);
    assert.notEqual(db.subarray(0, 15).toString('latin1'), 'SQLite format 3');

    program = await startProgram({ dirs, env: keyring.env });
    try {
      const again = await openSettings(program.driver);
      assert.deepEqual(again, { ready: true, ticked: true, language: 'sr', error: null });
      assert.match(program.log(), /DB key db_is_new: false/);
      // Unticking removes the login entry.
      await program.driver.findElement({ css: '.page input[type="checkbox"]' }).click();
      assert.equal((await changed(program.driver, 'start with login to be cleared')).ticked, false);
      assert.equal(existsSync(entry), false);
    } finally {
      await program.stop({ keepDirs: true });
    }
  });

  test('objects from the page keep the order of their keys', async () => {
    const keyring = await startKeyring('user');
    cleanups.push(() => keyring.stop());
    const program = await startProgram({ env: keyring.env });
    cleanups.push(() => program.stop());
    // Built in the page itself, so nothing between the test and the page can reorder them. The
    // order WebKit gives a dictionary varies, so the second object has keys enough to show it.
    const mixed = '{"z":1,"a":{"y":2,"b":3},"m":[{"q":1,"c":2}],"k":null,"d":"x","b":false}';
    const result = await program.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__VORN_IPC__;
      (async () => {
        await ipc.invoke('db_open');
        await ipc.invoke('settings_set_json', { settKey: 'order', settVal: { a: true, b: [1, 2] } });
        await ipc.invoke('settings_set_json', { settKey: 'order2', settVal: JSON.parse(arguments[0]) });
        let hear;
        const heard = new Promise((resolve) => (hear = resolve));
        await ipc.listen('order-check', (e) => hear(e.payload));
        await ipc.emit('order-check', JSON.parse(arguments[0]));
        return {
          stored: await ipc.invoke('settings_get', { settKey: 'order' }),
          stored2: await ipc.invoke('settings_get', { settKey: 'order2' }),
          event: JSON.stringify(await heard),
        };
      })().then(done, (e) => done({ error: String(e && e.message) }));`, mixed);
    assert.deepEqual(result, { stored: '{"a":true,"b":[1,2]}', stored2: mixed, event: mixed });
  });

  test('a Secret Service that appears later opens the database at the next visit', async () => {
    const bus = await startKeyring('none');
    cleanups.push(() => bus.stop());
    const program = await startProgram({ env: bus.env });
    cleanups.push(() => program.stop());
    const first = await openSettings(program.driver);
    assert.equal(first.error, OPEN_FAILED);
    assert.match(await errorDetails(program.driver), /^stronghold error: Keychain error: .*org\.freedesktop\.secrets/);

    const keyring = await startKeyring('user', { bus: bus.env });
    cleanups.push(() => keyring.stop());
    await program.driver.executeScript("location.hash = '#/'");
    await waitFor(
      () => program.driver.executeScript("return !document.querySelector('.page select')"),
      { what: 'the Settings page to close' },
    );
    const second = await openSettings(program.driver);
    assert.deepEqual(second, { ready: true, ticked: false, language: 'en', error: null });
    const picked = await pickLanguage(program.driver, 'sl');
    assert.deepEqual(picked, { ready: true, ticked: false, language: 'sl', error: null });
    assert.match(program.log(), /DB key db_is_new: true/);
    assert.equal(existsSync(join(program.dirs.appData, '.vault.hold')), true);
  });

  test('the login entry names the running program, quoted, and never a removed file', async () => {
    const keyring = await startKeyring('user');
    cleanups.push(() => keyring.stop());
    const dirs = makeUserDirs();
    // A copy of the program (and its libraries beside it) in a folder a launcher would
    // split at the space and a validator would refuse for the brackets, if left unquoted.
    const folder = join(dirs.root, 'VORN Hub (1)');
    mkdirSync(folder);
    const binary = join(folder, 'vornhub');
    copyFileSync(BINARY, binary);
    for (const lib of ['libvornhub-handover.so', 'libvornhub-core.so', 'libvornhub-desktop.so']) {
      copyFileSync(join(dirname(BINARY), lib), join(folder, lib));
    }
    execFileSync('chmod', ['755', binary]);
    // An AppImage's variables inherited from elsewhere: the program does not run from its mount.
    const env = { ...keyring.env, APPIMAGE: join(dirs.root, 'Other.AppImage'), APPDIR: join(dirs.root, 'mnt') };
    const program = await startProgram({ dirs, env, binary });
    cleanups.push(() => program.stop());
    const entry = join(dirs.XDG_CONFIG_HOME, 'autostart', 'vornhub.desktop');
    assert.deepEqual(await program.invoke('db_open'), { ok: true, value: null });
    assert.deepEqual(await program.invoke('set_start_with_login', { enabled: true }), { ok: true, value: null });
    const exec = readFileSync(entry, 'utf8').split('\n')[5];
    assert.equal(exec, `Exec="${binary}" `);
    execFileSync('desktop-file-validate', [entry]);

    // The running file removed (as an upgrade would): enabling refuses and writes nothing.
    rmSync(binary);
    assert.deepEqual(await program.invoke('set_start_with_login', { enabled: false }), { ok: true, value: null });
    const again = await program.invoke('set_start_with_login', { enabled: true });
    assert.equal(again.ok, false);
    assert.match(again.error, /^Cannot start with login: the running program's file was removed or replaced/);
    assert.equal(existsSync(entry), false);
  });

  test('without a Secret Service the page shows the error and stays usable', async () => {
    const keyring = await startKeyring('none');
    cleanups.push(() => keyring.stop());
    const program = await startProgram({ env: keyring.env });
    cleanups.push(() => program.stop());
    const shown = await openSettings(program.driver);
    assert.equal(shown.error, OPEN_FAILED);
    assert.match(await errorDetails(program.driver), /^stronghold error: Keychain error: .*org\.freedesktop\.secrets/);
    assert.equal(shown.language, 'en');
    const picked = await pickLanguage(program.driver, 'sl');
    assert.equal(picked.language, 'sl');
    // The window speaks Slovenian now: the write's failure in its words, the Part's text behind.
    assert.equal(picked.error, 'Sprememba ni bila shranjena, ker nastavitve niso odprte. Najprej kliknite Poskusi znova.');
    assert.equal(await errorDetails(program.driver), 'DB not opened');
    assert.equal(existsSync(join(program.dirs.appData, '.vault.hold')), false);
  });
});
