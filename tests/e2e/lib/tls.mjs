// HTTPS servers on 127.0.0.1 with a certificate authority made for this test run. The server
// certificate also names TEST_HOST, a name only the test proxy can resolve.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const TEST_HOST = 'probe.example.test';
const SAN = `subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:${TEST_HOST}\n`;

export function makeTestCa() {
  const dir = mkdtempSync(join(tmpdir(), 'vornhub-ca-'));
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem',
    '-days', '2', '-subj', '/CN=VORN Hub test CA');
  run('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr',
    '-subj', '/CN=127.0.0.1');
  writeFileSync(join(dir, 'san.ext'), SAN);
  run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
    '-CAcreateserial', '-out', 'server.pem', '-days', '2', '-extfile', 'san.ext');
  return {
    dir,
    caFile: join(dir, 'ca.pem'),
    key: readFileSync(join(dir, 'server.key')),
    cert: readFileSync(join(dir, 'server.pem')),
  };
}

// `ca` with its server certificate replaced by one valid only from `notBefore` (a Date) for five
// days. Debian 12's `openssl x509` cannot set a start date; `openssl ca` can.
export function withCertificateFrom(ca, notBefore) {
  const run = (...args) => execFileSync('openssl', args, { cwd: ca.dir, stdio: 'pipe' });
  const stamp = (d) => d.toISOString().replace(/[-:T]/g, '').slice(0, 14) + 'Z';
  writeFileSync(join(ca.dir, 'index.txt'), '');
  writeFileSync(join(ca.dir, 'serial'), '1000\n');
  writeFileSync(join(ca.dir, 'ca.cnf'), [
    '[ca]', 'default_ca = test',
    '[test]', 'database = index.txt', 'new_certs_dir = .', 'serial = serial', 'default_md = sha256',
    'policy = any', 'x509_extensions = ext', 'unique_subject = no',
    '[any]', 'commonName = supplied',
    '[ext]', SAN,
  ].join('\n'));
  run('ca', '-batch', '-notext', '-config', 'ca.cnf', '-cert', 'ca.pem', '-keyfile', 'ca.key',
    '-in', 'server.csr', '-out', 'future.pem', '-startdate', stamp(notBefore),
    '-enddate', stamp(new Date(notBefore.getTime() + 5 * 86400000)));
  return { ...ca, cert: readFileSync(join(ca.dir, 'future.pem')) };
}

// Starts a server answering with `handler(req, res)`; resolves to {origin, close}.
export function startHttpsServer(ca, handler) {
  return new Promise((resolve) => {
    const server = createServer({ key: ca.key, cert: ca.cert }, handler);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        origin: `https://127.0.0.1:${port}`,
        close: () => new Promise((r) => server.close(r)),
      });
    });
  });
}
