// A private session bus for one test, with its own gnome-keyring (tests/harness/keyring-session.sh).
// mode: 'user' (unlocked, with the "User" collection), 'no-collection', or 'none' (no Secret
// Service on the bus at all). Programs started with `env` use that bus. Given `bus` (the `env` of
// another session), the keyring joins that bus instead of starting one: a Secret Service that
// appears while a program runs.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const HARNESS = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'harness', 'keyring-session.sh');

export async function startKeyring(mode = 'user', { bus } = {}) {
  const joining = bus ? { ...bus, VORNHUB_KEYRING_BUS: 'current' } : {};
  const child = spawn(HARNESS, ['sh', '-c', 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null'], {
    env: { ...process.env, VORNHUB_KEYRING: mode, ...joining },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const address = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    child.on('exit', (code) => reject(new Error(`keyring session ended early (${code})`)));
  });
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    // Ending the inner command ends the bus, and the keyring with it.
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}
