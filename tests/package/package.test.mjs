// The Debian package: built with CPack from the build folder, checked by Debian's own tools,
// unpacked into a temporary root (nothing is installed on the machine) and started from there
// through its desktop entry, the way a browser or xdg-open hands over a link.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { IDENTIFIER, visibleWindows, waitFor } from '../e2e/lib/program.mjs';

const BUILD = process.env.VORNHUB_BUILD_DIR;
const E2E_LIB = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e', 'lib');
const ENTRY = `${IDENTIFIER}.desktop`;
const SCHEMES = ['vornhubapp', 'vornpos-vornhub'];

const run = (cmd, args, options = {}) =>
  spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });

describe('Debian package', () => {
  if (!BUILD) throw new Error('VORNHUB_BUILD_DIR must name the build folder');
  const work = mkdtempSync(join(tmpdir(), 'vornhub-package-'));
  const root = join(work, 'root');
  const arch = execFileSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).trim();
  let deb;

  before(() => {
    const out = join(work, 'out');
    const built = run('cpack', ['-G', 'DEB', '--config', join(BUILD, 'CPackConfig.cmake'), '-B', out]);
    assert.equal(built.status, 0, built.stdout + built.stderr);
    deb = join(out, `vornhub_0.1.0_${arch}.deb`);
    statSync(deb);
    execFileSync('dpkg', ['-x', deb, root]);
  });

  after(() => rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }));

  test('metadata: computed dependencies that resolve on this system, and a lintian-clean package', () => {
    const field = (name) => execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).trim();
    assert.equal(field('Package'), 'vornhub');
    assert.equal(field('Version'), '0.1.0');
    assert.equal(field('Architecture'), arch);
    const depends = field('Depends').split(/,\s*/).map((d) => d.split(' ')[0]);
    // Found by dpkg-shlibdeps in the program and in its desktop library; the crypto, tray and
    // notification libraries, loaded at run time, are named by hand.
    for (const lib of ['libc6', 'libsoup-3.0-0', 'libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libssl3', 'libsodium23',
      'libayatana-appindicator3-1', 'libnotify4']) {
      assert.ok(depends.includes(lib), `${lib} in Depends: ${depends}`);
    }

    // Against this machine's packages without any vornhub of its own: whether one is installed
    // here changes nothing.
    const status = join(work, 'dpkg-status');
    writeFileSync(status, dpkgStatusWithout('vornhub'));
    const simulated = run('apt-get', ['-o', `Dir::State::status=${status}`, 'install', '--simulate', '--no-install-recommends', deb]);
    assert.equal(simulated.status, 0, simulated.stdout + simulated.stderr);
    assert.match(simulated.stdout, /^Inst vornhub /m);

    const lint = run('lintian', ['--fail-on', 'error,warning', '--tag-display-limit', '0', deb]);
    assert.equal(lint.status, 0, lint.stdout + lint.stderr);
    assert.doesNotMatch(lint.stdout, /^[EW]: /m);
  });

  test('files: the program beside its libraries, a valid desktop entry for both schemes, icons', () => {
    assert.equal(readlinkSync(join(root, 'usr/bin/vornhub')), '../libexec/vornhub/vornhub');
    assert.equal(realpathSync(join(root, 'usr/bin/vornhub')), join(realpathSync(root), 'usr/libexec/vornhub/vornhub'));
    for (const lib of ['libvornhub-handover.so', 'libvornhub-core.so', 'libvornhub-desktop.so']) {
      assert.ok(statSync(join(root, 'usr/libexec/vornhub', lib)).isFile(), lib);
    }

    const entryPath = join(root, 'usr/share/applications', ENTRY);
    const validated = run('desktop-file-validate', [entryPath]);
    assert.equal(validated.status, 0, validated.stdout + validated.stderr);
    assert.equal(validated.stdout + validated.stderr, '');
    // xdg-open appends the link even to a command without a field code; launchers that follow the
    // desktop-entry rules (GIO, browsers) pass it only where %u stands.
    const entry = readFileSync(entryPath, 'utf8');
    assert.match(entry, /^Exec=vornhub %u$/m);
    assert.match(entry, /^MimeType=x-scheme-handler\/vornhubapp;x-scheme-handler\/vornpos-vornhub;$/m);
    const [, icon] = entry.match(/^Icon=(.*)$/m);
    assert.equal(icon, IDENTIFIER);
    const icons = join(root, 'usr/share/icons/hicolor');
    // Every size directory of the theme holds the icon and the tray's attention variant.
    const theme = readFileSync('/usr/share/icons/hicolor/index.theme', 'utf8');
    const wanted = theme.match(/^Directories=(.*)$/m)[1].split(',')
      .filter((d) => /^\d+x\d+(@2)?\/apps$/.test(d)).map((d) => d.split('/')[0]).sort();
    for (const name of [icon, `${icon}-attention`]) {
      const sizes = readdirSync(icons).filter((d) => statSync(join(icons, d, 'apps', `${name}.png`), { throwIfNoEntry: false }));
      assert.deepEqual(sizes.sort(), wanted, name);
      assert.ok(statSync(join(icons, 'scalable/apps', `${name}.svg`)).size > 0, name);
    }
  });

  test('links open in the unpacked program: the first starts it, a later one reaches the running instance', async () => {
    // The desktop database the package's trigger builds on installation, here built over the
    // unpacked tree and found through the test's own data directories.
    const applications = join(root, 'usr/share/applications');
    execFileSync('update-desktop-database', [applications]);
    const home = join(work, 'home');
    const env = {
      ...process.env,
      PATH: `${join(root, 'usr/bin')}:${process.env.PATH}`,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_STATE_HOME: join(home, 'state'),
      XDG_CACHE_HOME: join(home, 'cache'),
      // The machine's own data (the MIME database the icon loader needs) after the package's.
      XDG_DATA_DIRS: `${join(root, 'usr/share')}:/usr/share`,
      XDG_CONFIG_DIRS: join(home, 'etc-xdg'),
      XDG_CURRENT_DESKTOP: '',
      BROWSER: 'false',
    };
    for (const d of ['data', 'config', 'state', 'cache', 'etc-xdg']) mkdirSync(join(home, d), { recursive: true });
    for (const scheme of SCHEMES) {
      const handler = execFileSync('xdg-mime', ['query', 'default', `x-scheme-handler/${scheme}`], { env, encoding: 'utf8' });
      assert.equal(handler.trim(), ENTRY, scheme);
    }

    const program = join(root, 'usr/bin/vornhub');
    // xdg-open runs the entry's command in the foreground: its output is the program's.
    const first = spawn('xdg-open', ['vornpos-vornhub://start?from=browser'], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    let output = '';
    first.stdout.on('data', (d) => (output += d));
    first.stderr.on('data', (d) => (output += d));
    const firstExit = new Promise((resolve) => first.on('exit', (code) => resolve(code)));
    try {
      const [id] = await waitFor(() => visibleWindows().length === 1 && visibleWindows(), {
        timeout: 60000,
        what: `the window of the unpacked program\n${output}`,
      });
      const pid = Number(execFileSync('xdotool', ['getwindowpid', id], { encoding: 'utf8' }).trim());
      assert.equal(realpathSync(`/proc/${pid}/exe`), realpathSync(join(root, 'usr/libexec/vornhub/vornhub')));
      // The link is the program's argument, which the deep-link service reads as the current link.
      const argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(0, -1);
      assert.deepEqual(argv, [program, 'vornpos-vornhub://start?from=browser']);

      await hideWindow(id);
      const second = run('xdg-open', ['vornhubapp://test'], { env, timeout: 30000 });
      assert.equal(second.status, 0, second.stdout + second.stderr);
      const line = `second instance args: ["${program}", "vornhubapp://test"]\n`;
      await waitFor(() => output.includes(line), { timeout: 15000, what: `the hand-over line in\n${output}` });
      await waitFor(() => visibleWindows().length === 1, { timeout: 15000, what: 'the window to come forward' });
    } finally {
      // xdg-open's shell and the program it started share this process group.
      try {
        process.kill(-first.pid, 'SIGTERM');
      } catch {
        // Already gone: the failure above says why.
      }
      await firstExit;
    }
  });
});

// The machine's dpkg database with one package's entry left out.
function dpkgStatusWithout(name, from = '/var/lib/dpkg/status') {
  return readFileSync(from, 'utf8')
    .split(/\n\n+/)
    .filter((stanza) => !new RegExp(`^Package: ${name}$`, 'm').test(stanza))
    .join('\n\n');
}

// Closes the window the way a window manager does; the program hides it. Under a busy Xvfb with
// no window manager a close message is now and then not acted on, so it is sent again.
async function hideWindow(id) {
  for (let attempt = 0; attempt < 5; attempt++) {
    execFileSync('/usr/bin/python3', [join(E2E_LIB, 'close_window.py'), visibleWindows()[0] ?? id]);
    const hidden = await waitFor(() => visibleWindows().length === 0, { timeout: 2000 }).catch(() => false);
    if (hidden) return;
  }
  assert.fail('the window did not hide');
}
