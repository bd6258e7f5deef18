// The Programs & Apps page in the real program: cards from an HTTPS apps server on loopback, an
// installed VORN POS in the private /opt, and updates that download and start a fixture installer.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { appsWorkspace, installersEnded, installPos, makeSigner, POS_MANIFEST, appsPageEnv } from './lib/apps_fixture.mjs';
import { startProgram, visibleWindows, waitFor } from './lib/program.mjs';
import { startHttpsServer } from './lib/tls.mjs';

const MUTED = 'rgba(255, 255, 255, 0.5)';
const ERROR_RED = 'rgba(255, 140, 140, 0.95)';

// Holds every installer response until release() is called.
function makeGate() {
  const gate = { requested: false };
  gate.opened = new Promise((resolve) => (gate.release = resolve));
  return gate;
}

describe('Programs & Apps page', () => {
  const { ca, work, markers, programTmp, dirs, installer } = appsWorkspace('vornhub-programs-');
  const { publicKey, sign } = makeSigner(work);
  const signature = sign(installer);

  let https;
  let program;
  let driver;
  let requests = [];
  let gate = makeGate();
  let installerUrl;

  const handler = (req, res) => {
    // The connection probe and the self-update check run on their own; only the page's requests
    // count.
    if (req.url !== '/probe' && !req.url.startsWith('/VORNHub/')) requests.push(req.url);
    if (req.url === POS_MANIFEST) {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({ versionNumber: '3.8.1', versionLabel: '3.8.1', platforms: { linux: { url: installerUrl, signature } } }));
    }
    if (req.url.startsWith('/dl/forbidden/')) {
      res.writeHead(403);
      return res.end('no');
    }
    if (req.url.startsWith('/dl/')) {
      gate.requested = true;
      gate.opened.then(() => res.end(installer));
      return;
    }
    res.writeHead(404);
    res.end('missing');
  };

  // What a person sees of each card and of the status bar.
  const page = () =>
    driver.executeScript(`
      const text = (el) => (el ? el.textContent : null);
      const cards = {};
      for (const c of document.querySelectorAll('.app-card')) {
        const button = c.querySelector('button');
        const hint = c.querySelector('.hint');
        cards[c.dataset.app] = {
          name: text(c.querySelector('.app-name')),
          pill: text(c.querySelector('.pill')),
          rows: [...c.querySelectorAll('.detail-row')].map((r) =>
            getComputedStyle(r).display === 'none' ? null : [...r.children].map((s) => s.textContent)),
          button: button.textContent,
          enabled: !button.disabled,
          hint: hint.textContent,
          hintColor: getComputedStyle(hint).color,
        };
      }
      return {
        hash: location.hash,
        cards,
        status: text(document.querySelector('.status-message')),
        progress: text(document.querySelector('.status-bar .progress-label')),
        progressShown: !!document.querySelector('.status-bar .progress'),
      };`);

  // Steps the indeterminate bar's animation through one cycle and measures where the bar is
  // against its track (positions in px from the track's left edge).
  const sweepSlider = () =>
    driver.executeScript(`
      const slider = document.querySelector('.status-bar .progress-slider');
      const track = document.querySelector('.status-bar .progress-track').getBoundingClientRect();
      const [animation] = slider.getAnimations();
      animation.pause();
      const duration = animation.effect.getComputedTiming().duration;
      const at = (ms) => {
        animation.currentTime = ms;
        const box = slider.getBoundingClientRect();
        return { left: box.left - track.left, width: box.width };
      };
      const steps = 100;
      let crossing = 0;
      for (let i = 0; i < steps; i++) {
        const { left, width } = at((duration * (i + 0.5)) / steps);
        if (left < track.width && left + width > 0) crossing++;
      }
      const result = { duration, track: track.width, start: at(0), end: at(duration - 0.01), crossing: crossing / steps };
      animation.play();
      return result;`);

  const waitForPage = (check, what) =>
    waitFor(async () => {
      const p = await page();
      return check(p) && p;
    }, { what });

  // Once the card offers it: an installer of an earlier test may still be ending.
  const clickCardButton = async (id) => {
    const button = await driver.findElement({ css: `.app-card[data-app="${id}"] button` });
    await waitFor(() => button.isEnabled(), { what: `the button of ${id}` });
    await button.click();
  };

  before(async () => {
    https = await startHttpsServer(ca, handler);
    program = await startProgram({
      dirs,
      env: appsPageEnv({ ca, origin: https.origin, publicKey, programTmp }),
    });
    driver = program.driver;
    await waitFor(() => visibleWindows().length === 1, { timeout: 20000, what: 'the window to be shown' });
  });

  after(async () => {
    gate.release();
    await program?.stop();
    await https?.close();
    rmSync('/opt/vornpos', { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  });

  beforeEach(() => {
    requests = [];
    for (const f of readdirSync(markers)) rmSync(join(markers, f));
    installPos();
    installerUrl = `${https.origin}/dl/VORNPOS-3.8.1.run`;
  });

  test('the cards show an installed VORN POS with an update and a VORN Office to install', async () => {
    await (await driver.findElement({ xpath: '//nav//a[.//span[text()="Programs & Apps"]]' })).click();
    const shown = await waitForPage((p) => p.hash === '#/apps' && Object.keys(p.cards).length === 2, 'the two cards');
    const { hintColor: posHint, ...pos } = shown.cards.vornpos;
    const { hintColor: officeHint, ...office } = shown.cards.vornoffice;
    assert.deepEqual(pos, {
      name: 'VORN POS',
      pill: 'Update available',
      rows: [
        ['Installed', 'new version is available'],
        ['Your version', 'v3.7.2 (build 3.7.2)'],
        ['Latest version', 'v3.8.1 (build 3.8.1)'],
      ],
      button: 'Update',
      enabled: true,
      hint: 'Click Update to update your VORN POS',
    });
    assert.deepEqual(office, {
      name: 'VORN Office',
      pill: 'Not installed',
      rows: [['Not installed', ''], null, ['Latest version', '—']],
      button: 'Install',
      enabled: true,
      hint: 'Click Install to get VORN Office',
    });
    assert.deepEqual([posHint, officeHint], [MUTED, MUTED]);
    const heading = await driver.findElement({ css: '.programs-header p' }).getText();
    assert.equal(heading, 'VORN POS suite, precisely crafted and tailored for your Linux.');
    // Only the installed application's manifest is asked for.
    assert.deepEqual(requests, [POS_MANIFEST]);
  });

  test('Update downloads and starts the installer while the status bar says so', async () => {
    gate = makeGate();
    await clickCardButton('vornpos');
    await waitFor(() => gate.requested, { what: 'the installer download to start' });
    const busy = await waitForPage((p) => p.status === 'VORN Hub is downloading...', 'the downloading status');
    assert.equal(busy.progress, 'Downloading updates.');
    // The bar slides from just left of the track to just right of it, in steps of its own width,
    // and so crosses the track for most of each cycle.
    const sweep = await sweepSlider();
    assert.equal(sweep.duration, 1250);
    assert.equal(sweep.track, 200);
    assert.ok(Math.abs(sweep.start.width - 90) < 0.5, JSON.stringify(sweep));
    assert.ok(Math.abs(sweep.start.left - -1.1 * 90) < 1, JSON.stringify(sweep));
    assert.ok(Math.abs(sweep.end.left - 2.6 * 90) < 1, JSON.stringify(sweep));
    assert.ok(sweep.crossing >= 0.6, JSON.stringify(sweep));
    assert.deepEqual([busy.cards.vornpos.button, busy.cards.vornpos.enabled], ['Downloading…', false]);
    assert.deepEqual([busy.cards.vornoffice.button, busy.cards.vornoffice.enabled], ['Install', true]);
    assert.equal(existsSync(join(markers, 'VORNPOS-3.8.1.run')), false);

    gate.release();
    await waitFor(() => existsSync(join(markers, 'VORNPOS-3.8.1.run')), { what: 'the installer to run' });
    const done = await waitForPage((p) => p.status === 'VORN Hub is ready.', 'the ready status');
    assert.equal(done.progressShown, false);
    // The installer ends and its card is detected again: it put nothing in place, so the update
    // is still on offer.
    await installersEnded(program, 1);
    await waitFor(() => requests.length === 4, { what: 'the card detected after the installer' });
    const after = await waitForPage((p) => p.cards.vornpos.enabled, 'the Update button back');
    assert.deepEqual([after.cards.vornpos.button, after.cards.vornpos.pill], ['Update', 'Update available']);
    // The manifest for the update, the installer, then the manifest again for the reloaded cards
    // and for the card detected once the installer had ended.
    assert.deepEqual(requests, [POS_MANIFEST, '/dl/VORNPOS-3.8.1.run', POS_MANIFEST, POS_MANIFEST]);
  });

  test('a failed update shows its error on that card only', async () => {
    installerUrl = `${https.origin}/dl/forbidden/VORNPOS-3.8.1.run`;
    const before = await page();
    await clickCardButton('vornpos');
    const error = `Download failed: ${installerUrl} (403 Forbidden)`;
    const failed = await waitForPage((p) => p.cards.vornpos?.hint === error, 'the error on the VORN POS card');
    assert.equal(failed.cards.vornpos.hintColor, ERROR_RED);
    assert.deepEqual(failed.cards.vornoffice, before.cards.vornoffice);
    const settled = await waitForPage((p) => p.status === 'VORN Hub is ready.' && !p.progressShown, 'the ready status');
    assert.deepEqual([settled.cards.vornpos.button, settled.cards.vornpos.enabled], ['Update', true]);
    assert.deepEqual(readdirSync(markers), []);
    // A failure does not reload the cards.
    assert.deepEqual(requests, [POS_MANIFEST, '/dl/forbidden/VORNPOS-3.8.1.run']);
  });
});
