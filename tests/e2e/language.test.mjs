// The interface language in the real program, with the storage chain on a real keyring: a choice
// on the Settings page changes every text at once, the program starts in it after a restart
// without opening the database, desktop notifications speak it, Serbian stays in the Latin
// script, and English comes back whole; in either language no text is cut in the 800×600 window.
// Also takes the Slovenian and Serbian pictures for docs/screenshots.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeUserDirs, sleep, startProgram, visibleWindows, waitFor } from './lib/program.mjs';
import { startKeyring } from './lib/keyring.mjs';
import { makeTestCa } from './lib/tls.mjs';
import { linesMatching, probe, startSteeredServer } from './lib/monitors_fixture.mjs';
import { startNotificationServer } from './lib/notification_server.mjs';
import { makeSigner } from './lib/apps_fixture.mjs';
import { startTrayHost } from './lib/tray_host.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const LOCALES = join(HERE, '..', '..', 'ui', 'src', 'locales');
const catalogue = (name) => JSON.parse(readFileSync(join(LOCALES, `${name}.json`), 'utf8'));
const flatten = (tree, prefix = '') =>
  Object.entries(tree).flatMap(([k, v]) =>
    typeof v === 'object' ? flatten(v, `${prefix}${k}.`) : [[`${prefix}${k}`, v]],
  );
const EN = Object.fromEntries(flatten(catalogue('en')));
const SL = Object.fromEntries(flatten(catalogue('sl')));
const SR = Object.fromEntries(flatten(catalogue('sr-Latn')));

// The English words of the interface: each literal piece between placeholders of a message that
// a language translates, long enough not to be a fragment of a word. A language is excused a
// piece only where one of its own translations uses it: a text left in English word for word
// vouches for nothing, so the catalogue under test cannot hide its own gap.
const TRANSLATED = Object.keys(EN).filter((key) => EN[key] !== SL[key] || EN[key] !== SR[key]);
const englishWords = (other) => {
  const own = Object.entries(other).filter(([key, v]) => v !== EN[key]).map(([, v]) => v);
  return [
    ...new Set(
      TRANSLATED.flatMap((key) => EN[key].split(/\||\{\w+\}/))
        .map((piece) => piece.trim())
        .filter((piece) => piece.length >= 4 && !own.some((s) => s.includes(piece))),
    ),
  ];
};
const ENGLISH = { sl: englishWords(SL), sr: englishWords(SR) };
const CYRILLIC = /[\u0400-\u04ff]/;
const SLOW = { timeout: 90000, interval: 200 };
const SEVEN_MINUTES = 7 * 60 * 1000;
const title = (language) =>
  catalogue(language).app.windowTitle.replace('{version}', '0.1.0');

// What a reader or a screen reader meets on the page: its text and the names in attributes.
const pageWords = (driver) =>
  driver.executeScript(`
    const named = [...document.querySelectorAll('[aria-label], [title], img[alt]')]
      .flatMap((e) => [e.getAttribute('aria-label'), e.getAttribute('title'), e.getAttribute('alt')])
      .filter(Boolean);
    return {
      text: document.body.innerText,
      named: named.join('\\n'),
      lang: document.documentElement.lang,
      title: document.title,
      h1: document.querySelector('.page h1, main h1')?.textContent ?? null,
      subtitle: document.querySelector('.nav-start .nav-subtitle')?.textContent ?? null,
    };`);

// Every box that cuts what it holds in the 800×600 window (an ellipsis, a hidden overflow) or
// whose own text runs out of it, and every sidebar letter that is not its label's initial. Left
// out on purpose: the text kept for assistive technology, the progress track that its slider
// leaves, and the frame that crops its background picture.
const layoutFaults = (driver) =>
  driver.executeScript(`
    const faults = [];
    const hides = (v) => v === 'hidden' || v === 'clip';
    for (const e of document.querySelectorAll('body, body *')) {
      if (e.closest('.visually-hidden, [role="progressbar"]') || e.matches('.app-shell')) continue;
      if (e.getClientRects().length === 0) continue;
      const style = getComputedStyle(e);
      const wide = e.scrollWidth > e.clientWidth + 1;
      const cut = (hides(style.overflowX) && wide) || (hides(style.overflowY) && e.scrollHeight > e.clientHeight + 1);
      const ownText = [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
      const spills = ownText && style.display !== 'inline' && wide;
      if (cut || spills) faults.push((e.getAttribute('class') || e.tagName) + ': ' + e.textContent.trim().slice(0, 60));
    }
    for (const link of document.querySelectorAll('.nav-link')) {
      const letter = link.querySelector('.nav-letter').textContent;
      const label = link.querySelector('.nav-label')?.textContent ?? '';
      if (letter !== label.charAt(0).toLocaleUpperCase()) faults.push('letter ' + letter + ' beside ' + label);
    }
    return faults;`);

// The Programs & Apps page while VORN Office downloads, when the status bar holds the most text:
// its manifest names an installer that the server starts to send and then holds. Cancelled after.
// `signature` is by the program's installer key: the release it names is checked before the download.
async function faultsWhileDownloading(driver, server, signature) {
  const held = [];
  const answer = server.behave;
  server.behave = (req, res) => {
    if (req.url === '/VORNOffice/.latest.json') {
      const url = `${server.origin}/held/VORNOffice.run`;
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({ versionNumber: '1.0.0', versionLabel: '1.0.0', platforms: { linux: { url, signature } } }));
    }
    if (req.url.startsWith('/held/')) {
      res.writeHead(200, { 'content-length': String(1 << 20) });
      res.write(Buffer.alloc(1024));
      return held.push(res);
    }
    return answer(req, res);
  };
  try {
    await driver.findElement({ css: '.app-card[data-app="vornoffice"] .app-action' }).click();
    await waitFor(() => driver.executeScript("return !!document.querySelector('.status-bar .progress-label')"), {
      what: 'the download in the status bar',
    });
    const faults = await layoutFaults(driver);
    await driver.findElement({ css: '.app-card[data-app="vornoffice"] .app-cancel' }).click();
    await waitFor(() => driver.executeScript("return !document.querySelector('.status-bar .progress')"), {
      what: 'the cancelled download',
    });
    return faults;
  } finally {
    server.behave = answer;
    for (const res of held) res.destroy();
  }
}

async function visit(driver, path, ready) {
  await driver.executeScript('location.hash = arguments[0]', `#${path}`);
  await waitFor(() => driver.executeScript(`return location.hash === '#${path}' && (${ready})`), {
    ...SLOW,
    what: `page ${path}`,
  });
}

const SETTINGS_READY = "!!document.querySelector('.page select') && !document.querySelector('.page select').disabled";

async function pickLanguage(driver, code) {
  await visit(driver, '/settings', SETTINGS_READY);
  await driver.findElement({ css: `.page select option[value="${code}"]` }).click();
  await waitFor(() => driver.executeScript(`return ${SETTINGS_READY}`), { ...SLOW, what: `${code} saved` });
}

// Product names stay as they are in every language.
const PRODUCTS = /VORN (Mobile|Office|POS|Hub)/g;
// A tray host on the desktop's bus that reports the menu the program gives it.
function trayLabels() {
  const proc = spawn('/usr/bin/python3', [join(HERE, 'lib', 'tray_host.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const messages = [];
  createInterface({ input: proc.stdout }).on('line', (line) => messages.push(JSON.parse(line)));
  return {
    labels: () => waitFor(() => messages.find((m) => 'labels' in m), { what: 'the tray menu' }).then((m) => m.labels),
    stop: () => proc.kill(),
  };
}

const englishIn = (words, language = 'sl') => {
  const said = `${words.text}\n${words.named}`.replace(PRODUCTS, '');
  return ENGLISH[language].filter((e) => said.includes(e));
};

describe('interface language', () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test('Slovenian at once, after a restart without the database, in notifications; Serbian Latin; English back', async () => {
    // On the desktop's own bus, where the notification server is too.
    const keyring = await startKeyring('user', {
      bus: { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS },
    });
    cleanups.push(() => keyring.stop());
    const ca = makeTestCa();
    const server = await startSteeredServer(ca, probe.ok());
    cleanups.push(() => server.close());
    const notifications = await startNotificationServer();
    cleanups.push(() => notifications.stop());
    const dirs = makeUserDirs();
    cleanups.push(() => rmSync(dirs.root, { recursive: true, force: true }));
    const keys = mkdtempSync(join(tmpdir(), 'vornhub-key-'));
    cleanups.push(() => rmSync(keys, { recursive: true, force: true }));
    const signer = makeSigner(keys);
    const signature = signer.sign(Buffer.from('never sent whole'), { app: 'vornoffice', version: '1.0.0' });
    const env = {
      ...keyring.env,
      VORNHUB_INSTALLER_PUBKEY: signer.publicKey,
      SSL_CERT_FILE: ca.caFile,
      VORNHUB_PROBE_URL: server.origin,
      VORNHUB_APPS_ORIGIN: server.origin,
      VORNHUB_UPDATE_ENDPOINT: `${server.origin}/VORNHub/.updates/latest.json`,
    };
    const shots = process.env.VORNHUB_SCREENSHOT_DIR ?? mkdtempSync(join(tmpdir(), 'vornhub-shot-'));

    const tray = startTrayHost();
    cleanups.push(() => tray.stop());
    await tray.next('watcher');
    let program = await startProgram({ dirs, env });
    const { driver } = program;
    let englishSettings;
    let opened;
    try {
      await waitFor(() => visibleWindows(title('en')).length === 1, { timeout: 20000, what: 'the window' });
      await visit(driver, '/settings', SETTINGS_READY);
      englishSettings = await pageWords(driver);
      assert.equal(englishSettings.lang, 'en');
      assert.deepEqual(await layoutFaults(driver), []);
      assert.ok(englishIn(englishSettings).includes('Settings & Preferences'));

      await pickLanguage(driver, 'sl');
      const settings = await pageWords(driver);
      assert.equal(settings.subtitle, 'Pregled');
      assert.equal(settings.lang, 'sl');
      assert.equal(settings.title, 'Nastavitve — VORN Hub');
      assert.deepEqual(englishIn(settings), []);
      assert.deepEqual(await layoutFaults(driver), []);
      assert.equal(readFileSync(join(dirs.appData, 'ui-language'), 'utf8'), 'sl\n');
      await waitFor(() => visibleWindows(title('sl')).length === 1, { what: 'the Slovenian window title' });
      // The tray's menu follows at once, without a restart.
      await tray.next('labels');
      await waitFor(async () => (await tray.read()).menu.map((e) => e.label).slice(-3).join(' ') === 'Odpri - Končaj', {
        what: 'the Slovenian tray menu',
      });

      await visit(driver, '/start', "document.querySelector('.connection-text')?.textContent === 'Povezano'");
      assert.deepEqual(englishIn(await pageWords(driver)), []);
      assert.deepEqual(await layoutFaults(driver), []);
      await driver.executeScript('document.activeElement?.blur()');
      await sleep(800);
      execFileSync('import', ['-window', visibleWindows(title('sl'))[0], join(shots, 'start-sl.png')]);

      await visit(driver, '/apps', "document.querySelectorAll('.app-card').length === 2");
      assert.deepEqual(englishIn(await pageWords(driver)), []);
      assert.deepEqual(await layoutFaults(driver), []);
      await driver.executeScript('document.activeElement?.blur()');
      await sleep(800);
      execFileSync('import', ['-window', visibleWindows(title('sl'))[0], join(shots, 'programs-sl.png')]);
      await driver.findElement({ css: '.qr-toggle' }).click();
      await waitFor(() => driver.executeScript("return document.querySelectorAll('.qr').length === 3"), { what: 'the QR codes' });
      assert.deepEqual(englishIn(await pageWords(driver)), []);
      assert.deepEqual(await layoutFaults(driver), []);
      assert.deepEqual(await faultsWhileDownloading(driver, server, signature), []);

      // Hidden in the tray, the clock drifts: the desktop is told in Slovenian, the log in English.
      execFileSync('/usr/bin/python3', [join(HERE, 'lib', 'close_window.py'), visibleWindows(title('sl'))[0]]);
      await waitFor(() => visibleWindows(title('sl')).length === 0, { what: 'the window to hide' });
      server.behave = probe.ok(SEVEN_MINUTES);
      await waitFor(() => notifications.history().length > 0, { timeout: 30000, interval: 200, what: 'the notification' });
      const [shown] = notifications.history();
      assert.equal(shown.summary, 'Ura odstopa za več kot 5 minut!');
      assert.match(shown.body, /^Čas sistema VORN: \d+\. \d+\. \d{4}, \d\d:\d\d\nČas tega računalnika \(Linux\): /);
      assert.deepEqual(
        linesMatching(program.log(), /Notification: /).map((l) => l.replace(/^.*\[INFO\] /, '')),
        ['Notification: Time drift is more than 5 minutes!'],
      );
      server.behave = probe.ok();
      // The log file is kept across the restart.
      opened = linesMatching(program.log(), /DB key db_is_new/);
      assert.equal(opened.length, 1);
    } finally {
      await program.stop({ keepDirs: true });
      tray.stop();
    }

    const trayAfter = trayLabels();
    cleanups.push(() => trayAfter.stop());
    program = await startProgram({ dirs, env });
    try {
      const d = program.driver;
      // The status line above the menu's own entries is Slovenian too, whichever it is by now.
      const labels = await trayAfter.labels();
      assert.deepEqual(labels.slice(-3), ['Odpri', '-', 'Končaj']);
      assert.ok(['Preverjanje …', 'Povezano', 'Brez povezave'].includes(labels[0]), labels.join(' | '));
      await waitFor(() => visibleWindows(title('sl')).length === 1, { timeout: 20000, what: 'the Slovenian window' });
      const first = await waitFor(() => pageWords(d).then((w) => w.subtitle !== null && w), { what: 'the page' });
      assert.equal(first.subtitle, 'Pregled');
      assert.equal(first.h1, SL['welcome.heading']);
      assert.equal(first.lang, 'sl');
      assert.deepEqual(englishIn(first), []);
      // Nothing has opened the database: that waits for the Settings page.
      assert.deepEqual(linesMatching(program.log(), /DB key db_is_new/), opened);

      await pickLanguage(d, 'sr');
      const serbian = await pageWords(d);
      assert.equal(serbian.lang, 'sr-Latn');
      assert.equal(serbian.h1, 'Podešavanja i prilagođavanje');
      assert.equal(CYRILLIC.test(serbian.text + serbian.named), false);
      assert.deepEqual(englishIn(serbian, 'sr'), []);
      assert.deepEqual(await layoutFaults(d), []);
      assert.equal(readFileSync(join(dirs.appData, 'ui-language'), 'utf8'), 'sr\n');
      await visit(d, '/start', "document.querySelector('.connection-text')?.textContent === 'Na mreži'");
      assert.deepEqual(englishIn(await pageWords(d), 'sr'), []);
      assert.deepEqual(await layoutFaults(d), []);
      await visit(d, '/apps', "document.querySelectorAll('.app-card').length === 2");
      assert.deepEqual(englishIn(await pageWords(d), 'sr'), []);
      assert.deepEqual(await layoutFaults(d), []);
      await d.executeScript('document.activeElement?.blur()');
      await sleep(800);
      execFileSync('import', ['-window', visibleWindows(title('sr-Latn'))[0], join(shots, 'programs-sr.png')]);
      assert.deepEqual(await faultsWhileDownloading(d, server, signature), []);

      await pickLanguage(d, 'en');
      const english = await pageWords(d);
      assert.equal(english.text, englishSettings.text);
      assert.equal(english.named, englishSettings.named);
      assert.equal(english.title, 'Settings — VORN Hub');
      assert.equal(english.lang, 'en');
      await waitFor(() => visibleWindows(title('en')).length === 1, { what: 'the English window title' });
    } finally {
      await program.stop({ keepDirs: true });
    }
  });
});
