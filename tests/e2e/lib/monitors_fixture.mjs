// Fixtures for the health monitors: an HTTPS probe server whose answers a test steers, a CONNECT
// proxy and a SOCKS 5 one, the session bus's idle-monitor service with an idle time the test
// sets, and an update server with a minisign key made for the test run.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createSecureServer } from 'node:http2';
import { createServer } from 'node:https';
import { connect, createServer as createNetServer } from 'node:net';
import { arch, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './program.mjs';
import { TEST_HOST } from './tls.mjs';

const here = dirname(fileURLToPath(import.meta.url));

// An HTTPS server on 127.0.0.1. `behave` is replaced by the test; it gets (req, res, server).
// With `http2`, it offers HTTP/2 first and HTTP/1.1 to clients that do not speak it, as public
// web sites do. `connections` counts every connection it ever accepted.
export function startSteeredServer(ca, behave, { http2 = false } = {}) {
  const sockets = new Set();
  const requests = [];
  const fixture = { behave, requests, open: () => sockets.size, connections: 0 };
  const onRequest = (req, res) => {
    requests.push({
      at: Date.now(), method: req.method, url: req.url, headers: req.headers, version: req.httpVersion,
    });
    fixture.behave(req, res);
  };
  const options = { key: ca.key, cert: ca.cert };
  const server = http2
    ? createSecureServer({ ...options, allowHTTP1: true }, onRequest)
    : createServer(options, onRequest);
  server.on('connection', (s) => {
    fixture.connections += 1;
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      fixture.origin = `https://127.0.0.1:${server.address().port}`;
      fixture.close = () =>
        new Promise((r) => {
          for (const s of sockets) s.destroy();
          server.close(r);
        });
      resolve(fixture);
    });
  });
}

// The connection monitor's latest payload, as the page reads it.
export const connectionStatus = (program) => program.invoke('get_connection_status').then((r) => r.value);

// The first payload of a cycle that started after `since` (by the program's clock).
export const cycleAfter = (program, since, what) =>
  waitFor(async () => {
    const p = await connectionStatus(program);
    return p.checkAtMs > since ? p : null;
  }, { timeout: 30000, interval: 200, what });

// Probe answers. `skewMs` moves the server's clock against ours.
export const probe = {
  ok: (skewMs = 0, status = 200) => (req, res) => {
    res.sendDate = false;
    res.writeHead(status, { Date: new Date(Date.now() + skewMs).toUTCString() });
    res.end('fine\n');
  },
  noDate: () => (req, res) => {
    res.sendDate = false;
    res.writeHead(200);
    res.end();
  },
  never: () => () => {},
  // A 200 head, then a body that never ends.
  endless: () => (req, res) => {
    res.writeHead(200);
    const chunk = Buffer.alloc(64 * 1024, 'x');
    const pump = () => {
      while (!res.destroyed && res.write(chunk));
      if (!res.destroyed) res.once('drain', pump);
    };
    pump();
  },
  // 100 MB of body after the head.
  bigBody: () => (req, res) => {
    res.writeHead(200, { 'Content-Length': String(100 * 1024 * 1024) });
    let left = 100 * 1024 * 1024;
    const chunk = Buffer.alloc(64 * 1024, 'y');
    const pump = () => {
      while (!res.destroyed && left > 0 && res.write(chunk)) left -= chunk.length;
      if (res.destroyed) return;
      if (left > 0) res.once('drain', pump);
      else res.end();
    };
    pump();
  },
  // About 300 KB of headers.
  bigHeaders: () => (req, res) => {
    const headers = {};
    for (let i = 0; i < 300; i++) headers[`X-Filler-${i}`] = 'f'.repeat(1000);
    res.writeHead(200, headers);
    res.end();
  },
};

// The session bus's idle monitor, answering what `set` last wrote.
export async function startIdleMonitor() {
  const dir = mkdtempSync(join(tmpdir(), 'vornhub-idle-'));
  const file = join(dir, 'idle-ms');
  writeFileSync(file, '0');
  const child = spawn('/usr/bin/python3', ['-u', join(here, 'idle_monitor.py'), file], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.includes('ready'), { what: 'the idle-monitor service' });
  return {
    set: (ms) => writeFileSync(file, String(ms)),
    // How many queries it has answered.
    queries: () => (out.match(/^query$/gm) ?? []).length,
    async stop() {
      child.kill();
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export const PLATFORM_TARGET = `linux-${{ x64: 'x86_64', arm64: 'aarch64', ia32: 'i686' }[arch()] ?? arch()}`;

// What a release's trusted comment names: tab-separated fields, as the maker signs with
// `minisign -S -t "$(printf 'timestamp:%s\tfile:%s\tapp:%s\tversion:%s' …)"`.
// Without `file` it names no file, for a fixture served under several names.
export const releaseComment = ({ file, app, version }) =>
  [`timestamp:${Math.floor(Date.now() / 1000)}`, file && `file:${file}`, `app:${app}`, `version:${version}`]
    .filter(Boolean).join('\t');

// A minisign key pair and a signed package, made with Debian's minisign for this run.
// `signatureFor(version)` signs the package as this program's release of that version.
export function makeReleaseKey() {
  const dir = mkdtempSync(join(tmpdir(), 'vornhub-release-'));
  execFileSync('minisign', ['-G', '-W', '-p', join(dir, 'key.pub'), '-s', join(dir, 'key.sec')], {
    stdio: 'pipe',
  });
  const pkg = join(dir, 'vornhub_0.2.0_amd64.deb');
  writeFileSync(pkg, 'package bytes\n');
  const signatures = new Map();
  const signatureFor = (version) => {
    if (!signatures.has(version)) {
      const comment = releaseComment({ file: 'vornhub_0.2.0_amd64.deb', app: 'vornhub', version });
      execFileSync('minisign', ['-S', '-s', join(dir, 'key.sec'), '-m', pkg, '-t', comment], { stdio: 'pipe' });
      signatures.set(version, readFileSync(`${pkg}.minisig`).toString('base64'));
    }
    return signatures.get(version);
  };
  return {
    dir,
    // The setting holds base64 of the whole public key file.
    pubkey: readFileSync(join(dir, 'key.pub')).toString('base64'),
    signature: signatureFor('0.2.0'),
    signatureFor,
    cleanup: () => rmSync(dir, { recursive: true, force: true }),
  };
}

export const UPDATE_PATH = '/VORNHub/.updates/latest.json';

// `signedAs`: the version the package's signature names, the manifest's own by default.
export function manifest(key, { version = '0.2.0', target = PLATFORM_TARGET, signedAs = version } = {}) {
  return JSON.stringify({
    version,
    notes: 'Faster start-up',
    pub_date: '2025-03-01T09:05:00Z',
    platforms: { [target]: { url: 'https://updates.example/vornhub_0.2.0_amd64.deb', signature: key.signatureFor(signedAs) } },
  });
}

// Update-server answers.
export const updates = {
  json: (body) => (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(body);
  },
  noContent: () => (req, res) => {
    res.writeHead(204);
    res.end();
  },
  huge: () => (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(`{"version":"0.2.0","notes":"${'n'.repeat(2 * 1024 * 1024)}"}`);
  },
};

// Log lines that match, as an array.
export const linesMatching = (log, re) => log.split('\n').filter((l) => re.test(l));

// A forward proxy on 127.0.0.1 that answers CONNECT only, to loopback servers, and alone can
// resolve TEST_HOST (to 127.0.0.1). `mode` is steered by the test: 'tunnel' joins the client to the host and port it
// asked for (every Proxy-Authorization it is given is kept in `authorizations`), 'refuse' answers 502 with a Date of its own a day off (a client that takes it for the
// server's would see a wild drift), and { to: port } tunnels to another loopback port whatever was
// asked. With `login` ('user:password') it demands Basic credentials first (407). With `pac`, it
// serves that text as /proxy.pac over plain HTTP. Every other destination is refused: nothing
// leaves the machine.
export function startConnectProxy(mode = 'tunnel', { login = null, pac = null } = {}) {
  const sockets = new Set();
  const fixture = { mode, login, pac, connects: [], authorizations: [], refusedLogins: 0, pacFetches: 0 };
  const server = createHttpServer((req, res) => {
    if (req.method === 'GET' && req.url === '/proxy.pac' && fixture.pac) {
      fixture.pacFetches += 1;
      res.writeHead(200, { 'Content-Type': 'application/x-ns-proxy-autoconfig' });
      res.end(fixture.pac);
      return;
    }
    res.writeHead(405);
    res.end();
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  server.on('connect', (req, client, head) => {
    const given = req.headers['proxy-authorization'];
    if (given !== undefined) fixture.authorizations.push(given);
    if (fixture.login && given !== `Basic ${Buffer.from(fixture.login).toString('base64')}`) {
      fixture.refusedLogins += 1;
      client.end('HTTP/1.1 407 Proxy Authentication Required\r\n' +
        'Proxy-Authenticate: Basic realm="till"\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    fixture.connects.push(req.url);
    const [host, port] = req.url.split(':');
    if (fixture.mode === 'refuse' || !['127.0.0.1', 'localhost', TEST_HOST].includes(host)) {
      const date = new Date(Date.now() - 24 * 3600 * 1000).toUTCString();
      client.end(`HTTP/1.1 502 Bad Gateway\r\nDate: ${date}\r\nContent-Length: 0\r\n\r\n`);
      return;
    }
    const target = typeof fixture.mode === 'object' ? fixture.mode.to : Number(port);
    const upstream = connect(target, '127.0.0.1', () => {
      client.write('HTTP/1.1 200 Connection established\r\n\r\n');
      upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    sockets.add(upstream);
    upstream.on('close', () => sockets.delete(upstream));
    upstream.on('error', () => client.destroy());
    client.on('error', () => upstream.destroy());
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      fixture.url = `http://127.0.0.1:${server.address().port}`;
      fixture.close = () =>
        new Promise((r) => {
          for (const s of sockets) s.destroy();
          server.close(r);
        });
      resolve(fixture);
    });
  });
}

// A SOCKS 5 proxy without log-in: CONNECT to loopback ports only, TEST_HOST resolved here (so a
// client that reaches TEST_HOST went through it). Every destination asked for is kept in `connects`.
export function startSocksProxy() {
  const sockets = new Set();
  const fixture = { connects: [] };
  const reply = (code) => Buffer.from([5, code, 0, 1, 127, 0, 0, 1, 0, 0]);
  const server = createNetServer((client) => {
    sockets.add(client);
    client.on('close', () => sockets.delete(client));
    client.on('error', () => client.destroy());
    client.once('data', () => {
      client.write(Buffer.from([5, 0])); // no authentication
      client.once('data', (req) => {
        let host;
        let at;
        if (req[3] === 1) {
          host = [...req.subarray(4, 8)].join('.');
          at = 8;
        } else if (req[3] === 3) {
          host = req.subarray(5, 5 + req[4]).toString();
          at = 5 + req[4];
        } else {
          client.end(reply(8));
          return;
        }
        const port = req.readUInt16BE(at);
        fixture.connects.push(`${host}:${port}`);
        if (req[1] !== 1 || !['127.0.0.1', 'localhost', TEST_HOST].includes(host)) {
          client.end(reply(2));
          return;
        }
        const upstream = connect(port, '127.0.0.1', () => {
          client.write(reply(0));
          upstream.pipe(client);
          client.pipe(upstream);
        });
        sockets.add(upstream);
        upstream.on('close', () => sockets.delete(upstream));
        upstream.on('error', () => client.destroy());
      });
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      fixture.port = server.address().port;
      fixture.close = () =>
        new Promise((r) => {
          for (const s of sockets) s.destroy();
          server.close(r);
        });
      resolve(fixture);
    });
  });
}
