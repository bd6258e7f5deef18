// Download progress and cancel in the real program: a 32 MiB installer sent slowly by an HTTPS
// server on loopback, the status bar's bar as the page draws it, and the Cancel button.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { appsWorkspace, installPos, makeSigner, POS_MANIFEST, appsPageEnv } from './lib/apps_fixture.mjs';
import { startProgram, visibleWindows, waitFor } from './lib/program.mjs';
import { startHttpsServer } from './lib/tls.mjs';

const SIZE = 32 * 1024 * 1024;
const PIECE = 1024 * 1024;
const PIECE_GAP_MS = 100; // about 3 s for the whole installer
const READY = 'VORN Hub is ready.';
const DOWNLOADING = 'VORN Hub is downloading...';
const FILE = 'VORNPOS-3.8.1.run';

describe('download progress and cancel', () => {
  const { ca, work, markers, programTmp, dirs, downloads, installer } = appsWorkspace('vornhub-progress-');
  // A runnable script: its first lines, then a comment that pads it to its size.
  const body = Buffer.alloc(SIZE, 0x23);
  installer.copy(body);
  const { publicKey, sign } = makeSigner(work);
  const signature = sign(body);

  let https;
  let program;
  let driver;
  let installerPath;
  let stalled = [];

  // Sends the body a piece at a time; with `stallAfter`, stops sending after that many pieces and
  // keeps the connection open.
  function trickle(res, { withLength, stallAfter = Infinity }) {
    res.writeHead(200, withLength ? { 'content-length': String(SIZE) } : {});
    let sent = 0;
    let pieces = 0;
    const next = () => {
      if (res.destroyed) return;
      if (pieces >= stallAfter) return stalled.push(res);
      const piece = body.subarray(sent, Math.min(SIZE, sent + PIECE));
      sent += piece.length;
      pieces += 1;
      if (sent >= SIZE) return res.end(piece);
      res.write(piece);
      setTimeout(next, PIECE_GAP_MS);
    };
    next();
  }

  const handler = (req, res) => {
    if (req.url === POS_MANIFEST) {
      res.writeHead(200, { 'content-type': 'application/json' });
      const platforms = { linux: { url: `${https.origin}${installerPath}`, signature } };
      return res.end(JSON.stringify({ versionNumber: '3.8.1', versionLabel: '3.8.1', platforms }));
    }
    if (req.url === `/sized/${FILE}`) return trickle(res, { withLength: true });
    if (req.url === `/unsized/${FILE}`) return trickle(res, { withLength: false });
    if (req.url === `/stalled/${FILE}`) return trickle(res, { withLength: true, stallAfter: 2 });
    res.writeHead(404);
    res.end();
  };

  before(async () => {
    https = await startHttpsServer(ca, handler);
    program = await startProgram({
      dirs,
      env: appsPageEnv({ ca, origin: https.origin, publicKey, programTmp }),
    });
    driver = program.driver;
    await waitFor(() => visibleWindows().length === 1, { timeout: 20000, what: 'the window to be shown' });
    installPos();
    await (await driver.findElement({ xpath: '//nav//a[.//span[text()="Programs & Apps"]]' })).click();
    await waitFor(() => driver.executeScript(`return !!document.querySelector('.app-card[data-app="vornpos"]')`), {
      what: 'the VORN POS card',
    });
  });

  after(async () => {
    for (const res of stalled) res.destroy();
    await program?.stop();
    await https?.close();
    rmSync('/opt/vornpos', { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  });

  beforeEach(() => {
    for (const f of readdirSync(markers)) rmSync(join(markers, f));
    rmSync(downloads, { recursive: true, force: true });
  });

  // Records, from now on, every progress event the page receives and every state the status
  // bar's message and bar pass through.
  const record = () =>
    driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const log = (window.__progressLog = { events: [], bar: [] });
      const snap = () => {
        const bar = document.querySelector('.status-bar .progress');
        const fill = document.querySelector('.status-bar .progress-fill');
        const s = {
          mode: !bar ? 'hidden' : bar.classList.contains('progress-percent') ? 'percent' : 'indeterminate',
          width: fill ? fill.style.width : null,
          label: document.querySelector('.status-bar .progress-label')?.textContent ?? null,
          status: document.querySelector('.status-message').textContent,
        };
        const last = log.bar[log.bar.length - 1];
        if (!last || Object.keys(s).some((k) => s[k] !== last[k])) log.bar.push(s);
      };
      snap();
      window.__progressObserver?.disconnect();
      window.__progressObserver = new MutationObserver(snap);
      window.__progressObserver.observe(document.querySelector('.status-bar'),
        { subtree: true, childList: true, attributes: true, characterData: true });
      // As text: WebDriver would not keep the keys in their order.
      window.__VORN_IPC__.listen('apps-download-progress', ({ payload }) => log.events.push(JSON.stringify(payload)))
        .then(() => done());`);
  const recorded = async () => {
    const log = await driver.executeScript('return window.__progressLog');
    return { ...log, events: log.events.map((e) => JSON.parse(e)) };
  };
  // Once the installer of an earlier test has ended and its card is back.
  const clickUpdate = async () => {
    const button = await driver.findElement({ css: '.app-card[data-app="vornpos"] .app-action' });
    await waitFor(async () => (await button.getText()) === 'Update' && (await button.isEnabled()), { what: 'the Update button' });
    await button.click();
  };
  const hint = () => driver.executeScript(`return document.querySelector('.app-card[data-app="vornpos"] .hint').textContent`);

  // The part of the recording from the first "downloading" state to the first "ready" after it.
  function oneDownload(bar) {
    const start = bar.findIndex((s) => s.status === DOWNLOADING);
    assert.notEqual(start, -1, 'the status said downloading');
    const end = bar.findIndex((s, i) => i > start && s.status === READY);
    assert.notEqual(end, -1, 'the status returned to ready');
    assert.equal(bar[end].mode, 'hidden');
    return bar.slice(start, end);
  }

  const assertEventsOfOneDownload = (events, total) => {
    assert.ok(events.length >= 3, `several reports, got ${events.length}`);
    for (const [i, e] of events.entries()) {
      assert.deepEqual(Object.keys(e), ['id', 'receivedBytes', 'totalBytes']);
      assert.equal(e.id, 'vornpos');
      assert.equal(e.totalBytes, total);
      if (i > 0) assert.ok(e.receivedBytes >= events[i - 1].receivedBytes, `report ${i} went back`);
    }
    assert.equal(events.at(-1).receivedBytes, SIZE);
  };

  test('with a length the bar fills in percent and reaches 100 before ready', async () => {
    installerPath = `/sized/${FILE}`;
    await record();
    await clickUpdate();
    await waitFor(() => existsSync(join(markers, FILE)), { timeout: 60000, what: 'the installer to run' });
    const log = await waitFor(async () => {
      const l = await recorded();
      return l.bar.at(-1).status === READY && l.bar.length > 1 && l;
    }, { timeout: 20000, what: 'the ready status' });

    assertEventsOfOneDownload(log.events, SIZE);
    const during = oneDownload(log.bar);
    // Indeterminate until the first report, then only percent, never shrinking, ending full.
    const firstPercent = during.findIndex((s) => s.mode === 'percent');
    assert.ok(firstPercent > 0, 'the bar switched to percent');
    assert.ok(during.slice(0, firstPercent).every((s) => s.mode === 'indeterminate'));
    const widths = during.slice(firstPercent).map((s) => {
      assert.equal(s.mode, 'percent');
      assert.equal(s.label, 'Downloading updates.');
      return parseFloat(s.width);
    });
    assert.ok(widths.length >= 3, `the bar moved several times: ${widths}`);
    for (let i = 1; i < widths.length; i++) assert.ok(widths[i] >= widths[i - 1], `${widths}`);
    assert.equal(widths.at(-1), 100);
  });

  test('without a length the bar slides as before', async () => {
    installerPath = `/unsized/${FILE}`;
    await record();
    await clickUpdate();
    await waitFor(() => existsSync(join(markers, FILE)), { timeout: 60000, what: 'the installer to run' });
    const log = await waitFor(async () => {
      const l = await recorded();
      return l.bar.at(-1).status === READY && l.bar.length > 1 && l;
    }, { timeout: 20000, what: 'the ready status' });

    assertEventsOfOneDownload(log.events, null);
    const during = oneDownload(log.bar);
    assert.deepEqual([...new Set(during.map((s) => `${s.mode} ${s.label}`))], ['indeterminate Downloading updates.']);
  });

  test('Cancel during the transfer fails that card with the text and leaves nothing behind', async () => {
    installerPath = `/stalled/${FILE}`;
    await record();
    await clickUpdate();
    await waitFor(async () => (await recorded()).events.length > 0, { timeout: 30000, what: 'the first progress report' });
    const cancel = await driver.findElement({ css: '.app-card[data-app="vornpos"] .app-cancel' });
    assert.equal(await cancel.getText(), 'Cancel');
    await cancel.click();

    await waitFor(async () => (await hint()) === 'Download cancelled.', { timeout: 10000, what: 'the cancelled text on the card' });
    const card = await driver.executeScript(`
      const c = document.querySelector('.app-card[data-app="vornpos"]');
      return { button: c.querySelector('.app-action').textContent, enabled: !c.querySelector('.app-action').disabled,
               cancel: !!c.querySelector('.app-cancel'), error: c.querySelector('.hint').classList.contains('hint-error') };`);
    assert.deepEqual(card, { button: 'Update', enabled: true, cancel: false, error: true });
    const log = await waitFor(async () => {
      const l = await recorded();
      return l.bar.at(-1).status === READY && l;
    }, { what: 'the ready status' });
    assert.equal(log.bar.at(-1).mode, 'hidden');
    // The transfer stopped part-way: no installer ran and no file of it is left.
    assert.ok(log.events.at(-1).receivedBytes < SIZE);
    assert.deepEqual(readdirSync(markers), []);
    assert.deepEqual(existsSync(downloads) ? readdirSync(downloads) : [], []);
    // Cancelling again, with nothing running, is not an error.
    assert.deepEqual(await program.invoke('apps_cancel', { id: 'vornpos' }), { ok: true, value: null });
  });
});
