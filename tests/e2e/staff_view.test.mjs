// What the shop's staff see in the real program, in each language, with the language pre-set as
// the plain copy an administrator or an image would leave: the Settings selector names it; the
// Start page claims nothing about a clock it could not compare while offline; a keyring prompt
// that was dismissed (the keyring has no display to ask on) reads as a plain sentence with
// "Try again", and neither a later visit nor a page loaded again asks the keyring by itself; a card's failure is a sentence of the catalogue in Slovenian and Serbian and the
// command's own text in English, with that text behind "Details"; and a download left running
// while the user looks at another page still shows its progress and "Cancel" on return.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, makeUserDirs, sleep, startProgram, waitFor } from './lib/program.mjs';
import { startKeyring } from './lib/keyring.mjs';
import { makeTestCa } from './lib/tls.mjs';
import { startSteeredServer } from './lib/monitors_fixture.mjs';
import { heldOfficeRelease, makeSigner } from './lib/apps_fixture.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const catalogue = (name) =>
  JSON.parse(readFileSync(join(HERE, '..', '..', 'ui', 'src', 'locales', `${name}.json`), 'utf8'));
const LANGUAGES = [
  ['en', catalogue('en')],
  ['sl', catalogue('sl')],
  ['sr', catalogue('sr-Latn')],
];
const SLOW = { timeout: 90000, interval: 200 };
const OFFICE = '.app-card[data-app="vornoffice"]';
const HALF = 512 * 1024;

const text = (driver, css) =>
  driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? null', css);

async function visit(driver, path, ready) {
  await driver.executeScript('location.hash = arguments[0]', `#${path}`);
  await waitFor(() => driver.executeScript(`return location.hash === '#${path}' && (${ready})`), {
    ...SLOW,
    what: `page ${path}`,
  });
}

const clipboard = () => execFileSync('/usr/bin/python3', [join(HERE, 'lib', 'read_clipboard.py')], { encoding: 'utf8' });

// Opens "Details" under `scope` as a tap would and reads the original text behind it; with
// `copied` (the catalogue's word), also copies it and reads it back from the desktop's clipboard.
async function details(driver, scope, copied) {
  await driver.findElement({ css: `${scope} .details-toggle` }).click();
  await waitFor(() => text(driver, `${scope} .details-text`), { what: 'the details to open' });
  const opened = await driver.executeScript(
    `const pre = document.querySelector(arguments[0] + ' .details-text');
     pre.click();
     return { text: pre.textContent, selected: String(getSelection()), select: getComputedStyle(pre).webkitUserSelect ?? getComputedStyle(pre).userSelect };`,
    scope,
  );
  assert.equal(opened.selected, opened.text, 'a tap on the text selects it whole, for copying');
  assert.equal(opened.select, 'text');
  if (copied) {
    await driver.findElement({ css: `${scope} .details-copy` }).click();
    await waitFor(() => text(driver, `${scope} .details-copy`).then((t) => t.trim() === copied), { what: 'the copy' });
    assert.equal(clipboard(), opened.text);
  }
  return opened.text;
}

// Counts what would raise the keyring's prompt: each call creating a collection on the test's bus.
function watchPrompts(env) {
  const rule = "type='method_call',interface='org.freedesktop.Secret.Service',member='CreateCollection'";
  const child = spawn('dbus-monitor', ['--address', env.DBUS_SESSION_BUS_ADDRESS, rule], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    count: () => (out.match(/member=CreateCollection/g) ?? []).length,
    async stop() {
      child.kill();
      await exited;
    },
  };
}

// The apps server: the Office manifest fails with 404 until `offer()`, then names an installer
// whose first half is sent, then held until the test lets go.
function appsBehaviour(server, signature) {
  let offered = false;
  const office = heldOfficeRelease(server, signature, HALF, () => offered);
  server.behave = office.behave;
  return { offer: () => (offered = true), release: office.release };
}

describe('what the staff see', () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  for (const [code, words] of LANGUAGES) {
    test(`in ${code}: offline clock, the keyring dismissed, a card's failure, a download across visits`, async () => {
      const keyring = await startKeyring('no-collection');
      cleanups.push(() => keyring.stop());
      const prompts = watchPrompts(keyring.env);
      cleanups.push(() => prompts.stop());
      const ca = makeTestCa();
      const server = await startSteeredServer(ca, (req, res) => res.end());
      cleanups.push(() => server.close());
      const keys = mkdtempSync(join(tmpdir(), 'vornhub-key-'));
      cleanups.push(() => rmSync(keys, { recursive: true, force: true }));
      const signer = makeSigner(keys);
      const apps = appsBehaviour(server, signer.sign(Buffer.alloc(2 * HALF), { app: 'vornoffice', version: '1.0.0' }));
      cleanups.push(() => apps.release());

      const dirs = makeUserDirs();
      mkdirSync(dirs.appData, { recursive: true });
      writeFileSync(join(dirs.appData, 'ui-language'), `${code}\n`);
      // Nothing listens on the probe's port: the program is offline from its first probe.
      const closed = await freePort();
      const program = await startProgram({
        dirs,
        env: {
          ...keyring.env,
          SSL_CERT_FILE: ca.caFile,
          VORNHUB_PROBE_URL: `https://127.0.0.1:${closed}/probe`,
          VORNHUB_APPS_ORIGIN: server.origin,
          VORNHUB_INSTALLER_PUBKEY: signer.publicKey,
          VORNHUB_UPDATE_ENDPOINT: `https://127.0.0.1:${closed}/VORNHub/.updates/latest.json`,
        },
      });
      cleanups.push(() => program.stop());
      const { driver } = program;

      // The clock was compared with nothing: a neutral line, not the good text.
      await visit(driver, '/start', "document.querySelector('.status-dot.offline') !== null");
      await waitFor(() => text(driver, '.drift-unknown').then((t) => t === words.start.driftOffline), {
        what: 'the neutral line',
      });
      assert.equal(await text(driver, '.drift-ok'), null);

      // Settings: the window's language selected; the dismissed prompt in plain words.
      await visit(driver, '/settings', "document.querySelector('.settings-error') !== null && !document.querySelector('.page select').disabled");
      assert.equal(await driver.executeScript("return document.querySelector('.page select').value"), code);
      assert.equal(await text(driver, '.settings-keyring'), words.settings.keyringNote);
      assert.equal(await text(driver, '.settings-error .hint'), words.errors.keyringDismissed);
      assert.match(await details(driver, '.settings-error'), /^stronghold error: .*dismissed/);
      assert.equal((await text(driver, '.settings-retry')).trim(), words.settings.tryAgain);
      if (process.env.VORNHUB_SCREENSHOT_DIR && code !== 'en') {
        const shot = await (await driver.findElement({ css: '.page' })).takeScreenshot();
        writeFileSync(join(process.env.VORNHUB_SCREENSHOT_DIR, `settings-keyring-${code}.png`), Buffer.from(shot, 'base64'));
      }
      // Coming back does not ask the keyring again by itself: the same words at once.
      await visit(driver, '/start', 'true');
      await visit(driver, '/settings', "document.querySelector('.settings-error .hint') !== null");
      assert.equal(await text(driver, '.settings-error .hint'), words.errors.keyringDismissed);
      // Nor does a page loaded again; only "Try again" asks.
      const asked = prompts.count();
      assert.ok(asked >= 1, 'the first visit asked the keyring');
      await driver.navigate().refresh();
      await visit(driver, '/settings', "document.querySelector('.settings-error .hint') !== null");
      await sleep(500);
      assert.equal(prompts.count(), asked, 'a page loaded again raises no prompt by itself');
      await driver.findElement({ css: '.settings-retry' }).click();
      await waitFor(() => prompts.count() === asked + 1, { what: '"Try again" to ask the keyring' });
      await waitFor(() => text(driver, '.settings-error .hint').then((t) => t === words.errors.keyringDismissed), SLOW);

      // A card's failure: the Part's text in English, the catalogue's sentence otherwise.
      await visit(driver, '/apps', "document.querySelectorAll('.app-card').length === 2");
      await driver.findElement({ css: `${OFFICE} .app-action` }).click();
      await waitFor(() => text(driver, `${OFFICE} .hint-error`), SLOW);
      const original = `Manifest fetch failed: ${server.origin}/VORNOffice/.latest.json (404 Not Found)`;
      assert.equal(await text(driver, `${OFFICE} .hint-error`), code === 'en' ? original : words.errors.network);
      assert.equal(await details(driver, OFFICE, words.errors.copied), original);
      if (process.env.VORNHUB_SCREENSHOT_DIR && code !== 'en') {
        const shot = await (await driver.findElement({ css: OFFICE })).takeScreenshot();
        writeFileSync(join(process.env.VORNHUB_SCREENSHOT_DIR, `card-error-${code}.png`), Buffer.from(shot, 'base64'));
      }

      // A download left running: on return, its card shows where it is, and Cancel.
      apps.offer();
      await driver.findElement({ css: `${OFFICE} .app-action` }).click();
      const statusValue = "document.querySelector('.status-bar [role=progressbar]')?.getAttribute('aria-valuenow')";
      await waitFor(() => driver.executeScript(`return ${statusValue} === '50'`), { ...SLOW, what: 'half of the download' });
      await visit(driver, '/start', 'true');
      await sleep(300);
      await visit(driver, '/apps', "document.querySelectorAll('.app-card').length === 2");
      const card = await driver.executeScript(
        `const c = document.querySelector(arguments[0]);
         return {
           button: c.querySelector('.app-action').textContent,
           cancel: c.querySelector('.app-cancel')?.textContent ?? null,
           hint: c.querySelector('.hint').textContent,
           value: c.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow') ?? null,
         };`,
        OFFICE,
      );
      assert.deepEqual(card, {
        button: words.card.downloading,
        cancel: words.card.cancel,
        hint: words.card.downloadingHint,
        value: '50',
      });
      await driver.findElement({ css: `${OFFICE} .app-cancel` }).click();
      await waitFor(() => driver.executeScript(`return !document.querySelector('${OFFICE} .app-cancel')`), SLOW);
      await waitFor(() => text(driver, `${OFFICE} .hint-error`), SLOW);
      assert.equal(await text(driver, `${OFFICE} .hint-error`), code === 'en' ? 'Download cancelled.' : words.errors.cancelled);
      assert.equal(await text(driver, `${OFFICE} .app-action`), words.card.install);
    });
  }
});
