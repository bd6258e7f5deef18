// What the managed-application tests share: an installed VORN POS in the private /opt of the test
// desktop, a workspace whose fixture installer leaves a marker named after itself when run, and a
// minisign key made for the run that signs installers as a release would.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { IDENTIFIER, makeUserDirs, waitFor } from './program.mjs';
import { releaseComment } from './monitors_fixture.mjs';
import { makeTestCa } from './tls.mjs';

export const POS_MANIFEST = '/VORNPOS/.latest.json';

export const POS_DESCRIPTOR = '/opt/vornpos/VORNPOS/META-INF/AIR/application.xml';

export const descriptorXml = (versionLabel, versionNumber = versionLabel) =>
  `<?xml version="1.0" encoding="utf-8"?>\n<application xmlns="http://ns.example/air/3.1">\n` +
  `  <versionNumber>${versionNumber}</versionNumber>\n  <versionLabel>${versionLabel}</versionLabel>\n</application>\n`;

export function installPos(versionLabel = '3.7.2', versionNumber = versionLabel) {
  mkdirSync(dirname(POS_DESCRIPTOR), { recursive: true });
  writeFileSync(POS_DESCRIPTOR, descriptorXml(versionLabel, versionNumber));
}

// A key pair in `dir`. `sign(bytes, { app, version, name })` signs the bytes as the release `app`
// `version` (VORN POS 3.8.1 unless told), as the file `name` when one is given, and returns the
// signature file's text, its trusted comment as a release carries it; `comment` replaces that
// comment, and null leaves minisign's own, which names only the file ("file:{name}").
export function makeSigner(dir, keyName = 'key') {
  execFileSync('minisign', ['-G', '-W', '-p', `${keyName}.pub`, '-s', `${keyName}.sec`], { cwd: dir, stdio: 'ignore' });
  const publicKey = readFileSync(join(dir, `${keyName}.pub`), 'utf8').split('\n')[1];
  let count = 0;
  const sign = (bytes, { app = 'vornpos', version = '3.8.1', name, comment } = {}) => {
    const signDir = join(dir, `${keyName}-signed-${++count}`);
    mkdirSync(signDir);
    const file = join(signDir, name ?? 'installer.run');
    writeFileSync(file, bytes);
    const args = ['-S', '-W', '-s', join(dir, `${keyName}.sec`), '-m', file];
    const trusted = comment === undefined ? releaseComment({ file: name, app, version }) : comment;
    if (trusted !== null) args.push('-t', trusted);
    execFileSync('minisign', args, { stdio: 'ignore' });
    return readFileSync(`${file}.minisig`, 'utf8');
  };
  return { publicKey, sign };
}

export function appsWorkspace(prefix) {
  if (process.env.VORNHUB_PRIVATE_OPT !== '1') throw new Error('needs the private /opt of tests/harness/desktop-session.sh');
  const work = mkdtempSync(join(tmpdir(), prefix));
  const markers = join(work, 'markers');
  const programTmp = join(work, 'tmp');
  mkdirSync(markers);
  mkdirSync(programTmp);
  const dirs = makeUserDirs();
  return {
    ca: makeTestCa(),
    work,
    markers,
    programTmp,
    // The program's per-user directories: pass them to startProgram.
    dirs,
    downloads: join(dirs.XDG_CACHE_HOME, IDENTIFIER, 'downloads'),
    // It also leaves its environment and its open descriptors beside the marker.
    installer: Buffer.from(
      '#!/bin/sh\n' +
      `env > "${markers}/$(basename "$0").env"\n` +
      `ls -l /proc/self/fd > "${markers}/$(basename "$0").fds"\n` +
      `echo "$0" > "${markers}/$(basename "$0")"\n`),
  };
}

// The descriptors an installer handed on to a program it started (its .fds file) beyond the
// standard three: the shell's own are close-on-exec, the listing's own is a /proc directory.
export function foreignDescriptors(fdsText) {
  return fdsText.split('\n')
    .map((line) => line.match(/ (\d+) -> (.*)$/))
    .filter((m) => m && Number(m[1]) > 2 && !m[2].startsWith('/proc/'))
    .map((m) => `${m[1]} -> ${m[2]}`);
}

// How many installers the program has seen end, by its log. An application's next install is
// refused while its installer runs, so a test that starts one after another waits for the end.
export const endedInstallers = (program) =>
  (program.log().match(/\[INFO\] Installer of .+ ended with status /g) ?? []).length;
export const installersEnded = (program, count) =>
  waitFor(() => endedInstallers(program) >= count, { what: `${count} installer(s) to end` });

// The program's settings for a test of the Programs & Apps page: manifests and installers from the
// test's HTTPS server, signed with its key, and everything else the program reaches out to (probe,
// self-update check) kept on that server too.
export const appsPageEnv = ({ ca, origin, publicKey, programTmp }) => ({
  SSL_CERT_FILE: ca.caFile,
  VORNHUB_APPS_ORIGIN: origin,
  VORNHUB_INSTALLER_PUBKEY: publicKey,
  VORNHUB_PROBE_URL: `${origin}/probe`,
  VORNHUB_UPDATE_ENDPOINT: `${origin}/VORNHub/.updates/latest.json`,
  TMPDIR: programTmp,
});

// What an apps server answers for a VORN Office 1.0.0 release whose installer (`2 * half` bytes,
// signed by `signature`) is sent up to its half and then held until `release()`, when the
// connection breaks: the manifest while `offered()` says so (404 before), the installer, and 404
// for anything else.
export function heldOfficeRelease(server, signature, half, offered = () => true) {
  const held = [];
  const behave = (req, res) => {
    if (req.url === '/VORNOffice/.latest.json' && offered()) {
      const url = `${server.origin}/held/VORNOffice.run`;
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({ versionNumber: '1.0.0', versionLabel: '1.0.0', platforms: { linux: { url, signature } } }));
    }
    if (req.url.startsWith('/held/')) {
      res.writeHead(200, { 'content-length': String(2 * half) });
      res.write(Buffer.alloc(half - 1));
      // A second report after the progress throttle's interval, so the bar shows the half.
      setTimeout(() => res.write(Buffer.alloc(1)), 1200);
      return held.push(res);
    }
    res.writeHead(404);
    return res.end();
  };
  return { behave, release: () => held.splice(0).forEach((res) => res.destroy()) };
}
