// The test's own tray host on the private session bus (tray_host.py), read as a panel reads the
// program's tray item.
import { spawn, spawnSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './program.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ICONS = join(here, '..', '..', '..', 'config', 'icons');

// The pictures the tray item must show: the program's icon and its attention variant.
export const EXPECTED_ICONS = {
  normal: join(ICONS, '128x128.png'),
  attention: join(ICONS, 'hicolor', '128', 'com.vornpos.hub-attention.png'),
};

// How many pixels two pictures differ in (ImageMagick's count); fails when either cannot be read
// or their sizes differ.
export function differingPixels(a, b) {
  const r = spawnSync('compare', ['-metric', 'AE', a, b, 'null:'], { encoding: 'utf8' });
  if (r.status === 2 || r.error) throw new Error(`cannot compare ${a} with ${b}: ${r.stderr || r.error}`);
  return Number(r.stderr.trim());
}

export function startTrayHost() {
  const proc = spawn('/usr/bin/python3', [join(here, 'tray_host.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const messages = [];
  createInterface({ input: proc.stdout }).on('line', (line) => messages.push(JSON.parse(line)));
  // The first answer with `key` written after the command was sent.
  const ask = (command, key, what) => {
    const before = messages.length;
    proc.stdin.write(`${command}\n`);
    return waitFor(() => messages.slice(before).find((m) => key in m), { what });
  };
  return {
    proc,
    next: (key) => waitFor(() => messages.find((m) => key in m), { what: `tray host "${key}"` }),
    async click(label) {
      const before = messages.length;
      proc.stdin.write(`click ${label}\n`);
      return waitFor(() => messages.slice(before).find((m) => m.clicked === label), { what: `click ${label}` });
    },
    // The item's Status, IconName, AttentionIconName, IconThemePath, Title and menu entries now.
    read: () => ask('read', 'state', 'the tray state').then((m) => m.state),
    // Signals of the item and its menu since it registered or since the last call, by name.
    signals: () => ask('signals', 'signals', 'the signal counts').then((m) => m.signals),
    stop: () => proc.kill(),
  };
}
