// A real notification server on the test desktop: Debian's dunst on the Xvfb display, owning
// org.freedesktop.Notifications on the session bus, read back and steered with dunstctl.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from './program.mjs';

// Notifications stay until a test closes them, so what was shown can be counted.
const DUNSTRC = `[global]
    width = 460
    origin = top-right
    offset = 16x16
    font = DejaVu Sans 10
    frame_width = 1
    padding = 10
    horizontal_padding = 12
    max_icon_size = 48
    markup = full
    show_indicators = no
[urgency_normal]
    background = "#1f2530"
    foreground = "#f0f0f0"
    frame_color = "#ffcc00"
    timeout = 0
`;

const dunstctl = (...args) => execFileSync('dunstctl', args, { encoding: 'utf8' });

const hasOwner = () => {
  try {
    return execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.Notifications'],
    { encoding: 'utf8' }).includes('true');
  } catch {
    return false;
  }
};

export async function startNotificationServer() {
  const dir = mkdtempSync(join(tmpdir(), 'vornhub-dunst-'));
  const config = join(dir, 'dunstrc');
  writeFileSync(config, DUNSTRC);
  const child = spawn('dunst', ['-config', config], { stdio: 'ignore' });
  await waitFor(hasOwner, { what: 'dunst on the session bus' });
  const field = (n, key) => n[key]?.data;
  return {
    displayed: () => Number(dunstctl('count', 'displayed').trim()),
    // Performs the default action of the newest notification on screen.
    activate: () => dunstctl('action', '0'),
    // Closes every notification on screen, then lists all ever shown, oldest first.
    history() {
      dunstctl('close-all');
      const { data } = JSON.parse(dunstctl('history'));
      return data[0]
        .map((n) => ({ id: field(n, 'id'), app: field(n, 'appname'), summary: field(n, 'summary'), body: field(n, 'body') }))
        .sort((a, b) => a.id - b.id);
    },
    async stop() {
      child.kill();
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
      await waitFor(() => !hasOwner(), { what: 'dunst to leave the bus' });
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
