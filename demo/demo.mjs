// Starts the demo servers, points the program at them through its settings and starts it. Run by
// demo/run.sh, inside the demo's private /opt, session bus and per-user directories.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { APPS, NEWER_VERSION, UPDATE_PATH, installApp, startDemoServers } from './servers.mjs';

const [binary, dir] = process.argv.slice(2);
const verbose = process.env.VORNHUB_DEMO_QUIET !== '1';
const say = (line) => console.log(`[demo] ${line}`);

const servers = await startDemoServers(dir, { log: (line) => verbose && say(line) });
for (const app of APPS) if (app.installed) installApp(app, app.installed);

say('Everything runs on 127.0.0.1 with a certificate authority and keys made for this run.');
say(`Apps server ${servers.apps.origin}:`);
for (const app of APPS) {
  say(`  ${app.name}: ${app.installed ? `${app.installed} installed, ${app.latest} offered as an update` : `not installed, ${app.latest} offered`}`);
}
say(`  ${UPDATE_PATH} announces VORN Hub ${NEWER_VERSION} (shown in the status bar)`);
say(`Probe ${servers.probeServer.origin}: answers 200 with its Date header.`);
say('Type "offline", "online", "drift <minutes>" or "quit" here; quit the program from its tray menu.');

const program = spawn(binary, process.argv.slice(4), {
  env: { ...process.env, ...servers.env },
  stdio: ['ignore', 'inherit', 'inherit'],
});
say(`Started ${binary} (process ${program.pid}).`);

let stopping = false;
async function stop(code) {
  if (stopping) return;
  stopping = true;
  if (program.exitCode === null && program.signalCode === null) program.kill('SIGTERM');
  await servers.close();
  process.exit(code);
}
program.on('exit', (code, signal) => {
  say(`The program ended (${signal ?? `status ${code}`}).`);
  stop(code ?? 0);
});
process.on('SIGINT', () => stop(130));
process.on('SIGTERM', () => stop(143));

if (process.stdin.isTTY) {
  createInterface({ input: process.stdin }).on('line', (line) => {
    const [command, value] = line.trim().split(/\s+/);
    if (command === 'offline' || command === 'online') {
      servers.probe.offline = command === 'offline';
      say(`The probe is ${command} now.`);
    } else if (command === 'drift' && Number.isFinite(Number(value))) {
      servers.probe.driftMinutes = Number(value);
      say(`The probe's clock is ${value} minutes off now.`);
    } else if (command === 'quit') {
      stop(0);
    } else if (command) {
      say('Commands: offline, online, drift <minutes>, quit.');
    }
  });
}
