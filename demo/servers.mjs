// Everything the program talks to, on 127.0.0.1: the apps server (both application manifests,
// signed demo installers and the program's own update manifest) and the reachability probe.
// Certificates and minisign keys are made on the fly in the given folder.
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { machine } from 'node:os';
import { basename, join } from 'node:path';
import { makeTestCa, startHttpsServer } from '../tests/e2e/lib/tls.mjs';

export const UPDATE_PATH = '/VORNHub/.updates/latest.json';
export const NEWER_VERSION = '0.2.0';

// The demo machine's applications: VORN POS is offered for installation, VORN Office is installed
// in an older version and offered an update.
export const APPS = [
  { id: 'vornpos', name: 'VORN POS', manifest: '/VORNPOS/.latest.json', dir: '/opt/vornpos/VORNPOS', latest: '3.8.1' },
  { id: 'vornoffice', name: 'VORN Office', manifest: '/VORNOffice/.latest.json', dir: '/opt/vornoffice/VORNOffice', latest: '2.1.0', installed: '2.0.3' },
];

// The descriptor the program reads an installed version from.
export function descriptorXml(version) {
  return `<?xml version="1.0" encoding="utf-8"?>\n<application xmlns="http://ns.example/air/3.1">\n` +
    `  <versionNumber>${version}</versionNumber>\n  <versionLabel>${version}</versionLabel>\n</application>\n`;
}

export function installApp(app, version) {
  mkdirSync(join(app.dir, 'META-INF/AIR'), { recursive: true });
  writeFileSync(join(app.dir, 'META-INF/AIR/application.xml'), descriptorXml(version));
}

// A demo installer does what a real one would, as far as the program can see: it puts the
// descriptor of the new version in place.
function installerScript(app) {
  return `#!/bin/sh\nset -e\nmkdir -p '${app.dir}/META-INF/AIR'\n` +
    `cat > '${app.dir}/META-INF/AIR/application.xml' <<'XML'\n${descriptorXml(app.latest)}XML\n` +
    `echo "demo installer: ${app.name} ${app.latest} installed in ${app.dir}"\n`;
}

function makeKeys(dir) {
  execFileSync('minisign', ['-G', '-W', '-p', 'demo.pub', '-s', 'demo.sec'], { cwd: dir, stdio: 'ignore' });
  const pub = readFileSync(join(dir, 'demo.pub'), 'utf8');
  return {
    file: join(dir, 'demo.pub'),
    // The program's update key is the whole key file in base64; the installer key is its key line.
    updatePubkey: Buffer.from(pub).toString('base64'),
    installerPubkey: pub.split('\n')[1],
    // As a release is signed: the trusted comment names the file, the application and its
    // version, and the program believes nothing the comment does not name.
    sign(file, app, version) {
      const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${basename(file)}\tapp:${app}\tversion:${version}`;
      execFileSync('minisign', ['-S', '-W', '-s', join(dir, 'demo.sec'), '-m', file, '-t', comment], { stdio: 'ignore' });
      return readFileSync(`${file}.minisig`, 'utf8');
    },
  };
}

// Starts both servers. `log` receives one line per request; `probe` controls the probe's answers.
export async function startDemoServers(dir, { log = () => {} } = {}) {
  const files = join(dir, 'served');
  mkdirSync(files, { recursive: true });
  const ca = makeTestCa();
  const keys = makeKeys(dir);
  const probe = { offline: false, driftMinutes: 0 };
  const downloads = new Map();
  const manifests = new Map();

  const apps = await startHttpsServer(ca, (req, res) => {
    const path = new URL(req.url, 'https://x').pathname;
    const send = (status, body, type = 'application/json') => {
      log(`apps server: ${req.method} ${req.url} ${status}`);
      res.writeHead(status, { 'content-type': type });
      res.end(body);
    };
    const manifest = manifests.get(path);
    if (manifest) return send(200, JSON.stringify(manifest, null, 2));
    const download = downloads.get(path);
    if (download) return send(200, readFileSync(download), 'application/octet-stream');
    return send(404, JSON.stringify({ error: 'not found' }));
  });

  for (const app of APPS) {
    const name = `${app.name.replace(' ', '')}-${app.latest}.run`;
    const file = join(files, name);
    writeFileSync(file, installerScript(app));
    chmodSync(file, 0o755);
    downloads.set(`/dl/${name}`, file);
    manifests.set(app.manifest, {
      versionNumber: app.latest,
      versionLabel: app.latest,
      platforms: { linux: { url: `${apps.origin}/dl/${name}`, signature: keys.sign(file, app.id, app.latest) } },
    });
  }
  // The program only announces its own update; the package is there so the signature is real.
  const packageName = `vornhub_${NEWER_VERSION}_demo.deb`;
  const packageFile = join(files, packageName);
  writeFileSync(packageFile, `demo package of VORN Hub ${NEWER_VERSION}\n`);
  downloads.set(`/dl/${packageName}`, packageFile);
  manifests.set(UPDATE_PATH, {
    version: NEWER_VERSION,
    notes: 'Demo release: nothing is downloaded or installed.',
    pub_date: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
    platforms: {
      [`linux-${machine()}`]: {
        url: `${apps.origin}/dl/${packageName}`,
        signature: Buffer.from(keys.sign(packageFile, 'vornhub', NEWER_VERSION)).toString('base64'),
      },
    },
  });

  const probeServer = await startHttpsServer(ca, (req, res) => {
    if (probe.offline) {
      log(`probe: ${req.method} ${req.url} dropped (offline)`);
      return req.socket.destroy();
    }
    const date = new Date(Date.now() + probe.driftMinutes * 60000).toUTCString();
    log(`probe: ${req.method} ${req.url} 200 (Date: ${date})`);
    res.writeHead(200, { date, 'content-type': 'text/plain' });
    res.end('ok\n');
  });

  return {
    ca,
    keys,
    probe,
    apps,
    probeServer,
    manifests,
    // The documented settings that point the program at these servers.
    env: {
      SSL_CERT_FILE: ca.caFile,
      VORNHUB_APPS_ORIGIN: apps.origin,
      VORNHUB_UPDATE_ENDPOINT: `${apps.origin}${UPDATE_PATH}`,
      VORNHUB_UPDATE_PUBKEY: keys.updatePubkey,
      VORNHUB_INSTALLER_PUBKEY: keys.installerPubkey,
      VORNHUB_PROBE_URL: probeServer.origin,
      VORNHUB_FETCH_PATTERNS: `${probeServer.origin}/*,${apps.origin}/*`,
    },
    async close() {
      await apps.close();
      await probeServer.close();
    },
  };
}
