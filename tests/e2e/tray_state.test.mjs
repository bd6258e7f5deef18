// The tray item tells the machine's state, read over the private session bus as a panel reads it:
// its status and icons, its title, and the lines above its menu, while the probe server is
// healthy, down, skewed and healthy again; and it stays silent while nothing changes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { dirname, isAbsolute, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchProgram, visibleWindows, waitFor } from './lib/program.mjs';
import { makeTestCa } from './lib/tls.mjs';
import { UPDATE_PATH, makeReleaseKey, manifest, probe, startSteeredServer, updates } from './lib/monitors_fixture.mjs';
import { EXPECTED_ICONS, differingPixels, startTrayHost } from './lib/tray_host.mjs';

const LIB = join(dirname(fileURLToPath(import.meta.url)), 'lib');
const SIX_MINUTES = 6 * 60 * 1000;
const UPDATE_LINE = 'Update available: v0.2.0';
const DRIFT_LINE = 'Time drift is more than 5 minutes!';

// The menu as [label, enabled] pairs; separators as '-'.
const entries = (state) => state.menu.map((e) => (e.label === '-' ? '-' : [e.label, e.enabled]));
const iconFile = (state, name) => (isAbsolute(name) ? name : join(state.themePath, `${name}.png`));

describe('the tray tells the machine\'s state', () => {
  let ca;
  let key;
  let probeServer;
  let updateServer;
  let tray;
  let program;
  let windowId;

  // Reads the item until `check` holds for what it shows.
  const trayWhen = (check, what) =>
    waitFor(async () => {
      const state = await tray.read();
      return check(state) && state;
    }, { timeout: 30000, interval: 250, what });

  before(async () => {
    ca = makeTestCa();
    key = makeReleaseKey();
    probeServer = await startSteeredServer(ca, probe.ok(0));
    updateServer = await startSteeredServer(ca, updates.json(manifest(key)));
    tray = startTrayHost();
    await tray.next('watcher');
    program = launchProgram({
      env: {
        VORNHUB_PROBE_URL: probeServer.origin,
        VORNHUB_UPDATE_ENDPOINT: `${updateServer.origin}${UPDATE_PATH}`,
        VORNHUB_UPDATE_PUBKEY: key.pubkey,
        SSL_CERT_FILE: ca.caFile,
      },
    });
    [windowId] = await waitFor(() => {
      const ids = visibleWindows();
      return ids.length === 1 && ids;
    }, { timeout: 20000, what: 'the window to be shown' });
    await tray.next('labels');
  });

  after(async () => {
    await program?.stop();
    tray?.stop();
    await probeServer?.close();
    await updateServer?.close();
    key?.cleanup();
  });

  test('healthy: active with the normal icon, "Online" and the found update above the menu', async () => {
    const state = await trayWhen(
      (s) => s.menu[0]?.label === 'Online' && s.menu[1]?.label === UPDATE_LINE,
      'the online state and the update line',
    );
    assert.equal(state.status, 'Active');
    assert.equal(state.title, 'VORN Hub — Online');
    // The panel's tooltip is the title, not the attention icon's description.
    assert.deepEqual([state.iconDesc, state.attentionDesc, state.xfceTooltip], ['VORN Hub — Online', '', 'VORN Hub — Online']);
    assert.deepEqual(entries(state), [['Online', false], [UPDATE_LINE, true], '-', ['Open', true], '-', ['Quit', true]]);
    // Both icons are files the panel can read, each the picture it stands for to the pixel.
    const normal = iconFile(state, state.iconName);
    const attention = iconFile(state, state.attentionIconName);
    assert.equal(differingPixels(normal, EXPECTED_ICONS.normal), 0, normal);
    assert.equal(differingPixels(attention, EXPECTED_ICONS.attention), 0, attention);
    assert.ok(differingPixels(EXPECTED_ICONS.normal, EXPECTED_ICONS.attention) > 0);
  });

  test('the update line shows the hidden window', async () => {
    execFileSync('/usr/bin/python3', [join(LIB, 'close_window.py'), windowId]);
    await waitFor(() => visibleWindows().length === 0, { what: 'the window to hide' });
    await tray.click(UPDATE_LINE);
    await waitFor(() => visibleWindows().length === 1, { what: 'the window to be shown' });
  });

  test('a steady state sends the panel nothing, cycle after cycle', async () => {
    await tray.signals();
    // Five more probes: at least four whole cycles with the same outcome.
    const seen = probeServer.requests.length;
    await waitFor(() => probeServer.requests.length >= seen + 5, { timeout: 40000, interval: 200, what: 'five probe cycles' });
    assert.deepEqual(await tray.signals(), {});
    assert.equal((await tray.read()).status, 'Active');
  });

  test('probe server down: needs attention, "Offline"', async () => {
    probeServer.behave = (req) => req.socket.destroy();
    const state = await trayWhen((s) => s.menu[0]?.label === 'Offline', 'the offline state');
    assert.equal(state.status, 'NeedsAttention');
    assert.equal(state.title, 'VORN Hub — Offline');
    assert.deepEqual([state.iconDesc, state.attentionDesc, state.xfceTooltip], ['VORN Hub — Offline', 'VORN Hub — Offline', 'VORN Hub — Offline']);
    assert.deepEqual(entries(state).slice(0, 2), [['Offline', false], [UPDATE_LINE, true]]);
    const signals = await tray.signals();
    assert.equal(signals['org.kde.StatusNotifierItem.NewStatus'], 1, JSON.stringify(signals));
  });

  test('server clock six minutes ahead: needs attention, "Online" with the drift warning', async () => {
    probeServer.behave = probe.ok(SIX_MINUTES);
    const state = await trayWhen((s) => s.menu[0]?.label === 'Online', 'the online state');
    assert.equal(state.status, 'NeedsAttention');
    assert.equal(state.title, 'VORN Hub — Online');
    assert.equal(state.xfceTooltip, `VORN Hub — Online — ${DRIFT_LINE}`);
    assert.deepEqual(entries(state), [
      ['Online', false], [DRIFT_LINE, false], [UPDATE_LINE, true], '-', ['Open', true], '-', ['Quit', true],
    ]);
  });

  test('healthy again: active, the warning gone', async () => {
    probeServer.behave = probe.ok(0);
    const state = await trayWhen((s) => s.status === 'Active', 'the active state');
    assert.equal(state.title, 'VORN Hub — Online');
    assert.deepEqual([state.attentionDesc, state.xfceTooltip], ['', 'VORN Hub — Online']);
    assert.deepEqual(entries(state), [['Online', false], [UPDATE_LINE, true], '-', ['Open', true], '-', ['Quit', true]]);
  });
});
