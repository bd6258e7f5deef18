// Desktop notifications in GNOME Shell: a warning raised while the window is hidden reaches the
// shell's own notification service, seen on the session bus as the user's desktop receives it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { IDENTIFIER, launchProgram, waitFor } from '../e2e/lib/program.mjs';
import { makeTestCa } from '../e2e/lib/tls.mjs';
import { probe, startSteeredServer } from '../e2e/lib/monitors_fixture.mjs';
import { startShellClient } from './lib/shell_client.mjs';

const SEVEN_MINUTES = 7 * 60 * 1000;
const DRIFT = 'Time drift is more than 5 minutes!';
const KEY = { leftAlt: 56, f4: 62 };

// Every Notify call and every method return on the session bus, as dbus-monitor prints them.
function startBusMonitor() {
  const proc = spawn('dbus-monitor', ['--session',
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
    "type='method_return'"], { stdio: ['ignore', 'pipe', 'inherit'] });
  let text = '';
  proc.stdout.on('data', (d) => (text += d));
  return {
    // Each message: its header line and its argument lines.
    messages: () =>
      text.split(/\n(?=(?:method call|method return|signal|error) )/).map((m) => ({ head: m.split('\n')[0], body: m })),
    stop: () => proc.kill(),
  };
}

const field = (head, name) => head.match(new RegExp(`\\b${name}=(\\S+)`))?.[1];

const busCall = (method, name) =>
  execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', `org.freedesktop.DBus.${method}`, name], { encoding: 'utf8' });
const nameOwner = (name) => busCall('GetNameOwner', name).match(/'(.*)'/)[1];
// The command line of a bus name's owner.
const ownerCommand = (name) => {
  const pid = busCall('GetConnectionUnixProcessID', name).match(/uint32 (\d+)/)[1];
  return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ');
};

describe('notifications in GNOME Shell', () => {
  let ca;
  let probeServer;
  let shell;
  let monitor;
  let program;

  before(async () => {
    ca = makeTestCa();
    probeServer = await startSteeredServer(ca, probe.ok());
    shell = startShellClient();
    await shell.ready;
    monitor = startBusMonitor();
  });

  after(async () => {
    await program?.stop();
    monitor?.stop();
    shell?.stop();
    await probeServer?.close();
  });

  test('a drift warning while hidden reaches the shell\'s notification service', async () => {
    program = launchProgram({ env: { VORNHUB_PROBE_URL: probeServer.origin, SSL_CERT_FILE: ca.caFile } });
    await waitFor(async () => {
      const found = await shell.windows();
      return found.length === 1 && found[0]['has-focus'];
    }, { timeout: 30000, what: 'the window in the shell, focused' });
    await waitFor(() => probeServer.requests.length >= 1, { timeout: 20000, what: 'the first probe' });
    await shell.ask(`keys ${KEY.leftAlt} ${KEY.f4}`);
    await waitFor(async () => (await shell.windows()).length === 0, { what: 'the window to hide' });

    probeServer.behave = probe.ok(SEVEN_MINUTES);
    const notifyCall = () =>
      monitor.messages().find((m) => m.head.startsWith('method call') && m.body.includes(`string "${DRIFT}"`));
    const first = await waitFor(notifyCall, { timeout: 30000, interval: 200, what: 'the Notify call on the bus' });
    const reply = await waitFor(
      // Serials count per connection: the answer is the one to the program's connection.
      () => monitor.messages().find((m) => m.head.startsWith('method return') &&
        field(m.head, 'destination') === field(first.head, 'sender') &&
        field(m.head, 'reply_serial') === field(first.head, 'serial')),
      { what: 'the answer to Notify' },
    );
    // Printed in full by now: the monitor printed the answer after it.
    const call = notifyCall();
    // The shell's notification helper answered, with the id it gave the notification.
    // libnotify addresses the service by its owner's unique name.
    const owner = nameOwner('org.freedesktop.Notifications');
    assert.ok(['org.freedesktop.Notifications', owner].includes(field(call.head, 'destination')), call.head);
    assert.equal(field(reply.head, 'sender'), owner);
    assert.match(ownerCommand('org.freedesktop.Notifications'), /org\.gnome\.Shell\.Notifications/);
    assert.match(reply.body, /uint32 [1-9]\d*/);

    // Application name, summary, the Start page's texts as body, and the desktop entry.
    assert.match(call.body, /^ {3}string "VORN Hub"$/m);
    assert.match(call.body, new RegExp(`^ {3}string "${DRIFT}"$`, 'm'));
    assert.match(call.body,
      /^ {3}string "VORN System time: \d{4}-\d\d-\d\d \d\d:\d\d\nThis Linux time: \d{4}-\d\d-\d\d \d\d:\d\d\nIt's important that time on this Linux is fixed to be correct\."$/m);
    assert.match(call.body, new RegExp(`string "desktop-entry"\\s+variant\\s+string "${IDENTIFIER}"`));
    assert.match(program.log(), new RegExp(`\\[INFO\\] Notification: ${DRIFT}\\n`));
  });
});
