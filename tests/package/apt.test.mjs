// The program's own updates through the maker's apt repository: two builds of the package
// published with packaging/publish-apt-repo.sh, served over HTTPS on loopback, and apt run against
// a private configuration, state and cache with the source the package's maintainer scripts write
// into a private root. Nothing is installed, and the machine's own apt and debconf are not read.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProgram, waitFor } from '../e2e/lib/program.mjs';
import { UPDATE_PATH, makeReleaseKey, manifest, startSteeredServer, updates } from '../e2e/lib/monitors_fixture.mjs';
import { makeTestCa, startHttpsServer } from '../e2e/lib/tls.mjs';

const BUILD = process.env.VORNHUB_BUILD_DIR;
const PUBLISH = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'packaging', 'publish-apt-repo.sh');
const MACHINE_SOURCE = '/etc/apt/sources.list.d/vornhub.sources';
const SOURCE = 'etc/apt/sources.list.d/vornhub.sources';
const KEYRING = '/usr/share/keyrings/vornhub-archive-keyring.gpg';

const run = (cmd, args, options = {}) =>
  spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
// apt talks to the test's own server, which answers only while this process is free to run.
const runAsync = (cmd, args, options = {}) =>
  new Promise((done, fail) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('error', fail);
    child.on('close', (status) => done({ status, stdout, stderr }));
  });
const ok = (result) => {
  assert.equal(result.status, 0, `${result.stdout}${result.stderr}`);
  return result.stdout;
};

describe('the maker\'s apt repository', () => {
  if (!BUILD) throw new Error('VORNHUB_BUILD_DIR must name the build folder');
  const work = mkdtempSync(join(tmpdir(), 'vornhub-apt-'));
  const arch = execFileSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).trim();
  const gnupg = { ...process.env, GNUPGHOME: join(work, 'gnupg') };
  const machineSourceBefore = existsSync(MACHINE_SOURCE);
  let ca;
  let server;
  const debs = {};
  const keys = {};

  // A signing key in the test's own GnuPG home; its public part as apt reads a keyring.
  const makeKey = (name) => {
    ok(run('gpg', ['--batch', '--passphrase', '', '--quick-gen-key', `${name} <${name}@example.test>`,
      'ed25519', 'sign', 'never'], { env: gnupg }));
    const listed = ok(run('gpg', ['--batch', '--with-colons', '--list-keys', `${name}@example.test`], { env: gnupg }));
    const fingerprint = listed.match(/^fpr:+([0-9A-F]+):/m)[1];
    const keyring = join(work, `${name}.gpg`);
    ok(run('gpg', ['--batch', '--yes', '--output', keyring, '--export', fingerprint], { env: gnupg }));
    return { fingerprint, keyring };
  };

  // Packs the build at `version` for the loopback repository and the maker key of this run.
  const pack = (version) => {
    const out = join(work, `pack-${version}`);
    ok(run('cpack', ['-G', 'DEB', '--config', join(BUILD, 'CPackConfig.cmake'), '-B', out,
      '-D', `CPACK_PACKAGE_VERSION=${version}`,
      '-D', `CPACK_VORNHUB_APT_REPOSITORY=${server.origin}/maker/`,
      '-D', `CPACK_VORNHUB_APT_KEYRING=${keys.maker.keyring}`]));
    const deb = join(out, `vornhub_${version}_${arch}.deb`);
    statSync(deb);
    return deb;
  };

  const publish = (folder, key, ...files) => ok(run(PUBLISH, [join(work, folder), key.fingerprint, ...files], { env: gnupg }));

  // A folder served as static files, the way a web server serves the published repository.
  const serveFolders = (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'https://x').pathname);
    const file = resolve(work, `.${path}`);
    const inside = ['maker', 'other'].some((f) => !relative(join(work, f), file).startsWith('..'));
    if (!inside || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200);
    res.end(readFileSync(file));
  };

  before(async () => {
    mkdirSync(gnupg.GNUPGHOME, { mode: 0o700 });
    ca = makeTestCa();
    server = await startHttpsServer(ca, serveFolders);
    keys.maker = makeKey('maker');
    keys.other = makeKey('other');
    debs.old = pack('0.1.0');
    debs.new = pack('0.2.0');
  });

  after(async () => {
    await server?.close();
    rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    if (ca) rmSync(ca.dir, { recursive: true, force: true });
  });

  // The package's control files and data in a root of their own, with debconf's configuration and
  // database there too (preseeded with `answer` when given). The maintainer scripts run through
  // debconf's frontend as dpkg runs them, with DPKG_ROOT naming that root, which debconf honours
  // for its own files as well.
  const unpackInto = (name, deb, answer) => {
    const root = join(work, name, 'root');
    const control = join(work, name, 'control');
    mkdirSync(join(root, 'var/cache/debconf'), { recursive: true });
    mkdirSync(join(root, 'etc'), { recursive: true });
    execFileSync('dpkg-deb', ['--extract', deb, root]);
    execFileSync('dpkg-deb', ['--control', deb, control]);
    // The frontend finds the package's name, templates and config script beside the script.
    for (const f of readdirSync(control)) renameSync(join(control, f), join(control, `vornhub.${f}`));
    writeFileSync(join(root, 'etc/debconf.conf'), [
      'Config: configdb', 'Templates: templatedb', '',
      'Name: configdb', 'Driver: File', 'Filename: /var/cache/debconf/config.dat', '',
      'Name: templatedb', 'Driver: File', 'Filename: /var/cache/debconf/templates.dat', '',
    ].join('\n'));
    const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive', DPKG_ROOT: root };
    const preseed = (value) =>
      ok(run('debconf-set-selections', [], { env, input: `vornhub vornhub/add-apt-source boolean ${value}\n` }));
    if (answer !== undefined) preseed(answer);
    const script = (which, ...args) => ok(run(join(control, `vornhub.${which}`), args, { env }));
    return { root, script, preseed, source: join(root, SOURCE) };
  };

  // apt-get and apt-cache against their own folders, with the test CA for the loopback server.
  // They download as the test's own user: apt's download user cannot enter the test's folders.
  const apt = (name, sources) => {
    const base = join(work, name, 'apt');
    for (const d of ['etc/sources.list.d', 'etc/preferences.d', 'state/lists/partial', 'cache/archives/partial']) {
      mkdirSync(join(base, d), { recursive: true });
    }
    writeFileSync(join(base, 'etc/sources.list'), '');
    writeFileSync(join(base, 'state/status'), '');
    writeFileSync(join(base, 'etc/sources.list.d/vornhub.sources'), sources);
    const options = [
      `Dir::Etc=${base}/etc`, `Dir::Etc::sourcelist=${base}/etc/sources.list`,
      `Dir::Etc::sourceparts=${base}/etc/sources.list.d`, `Dir::Etc::preferencesparts=${base}/etc/preferences.d`,
      `Dir::Etc::trusted=${base}/etc/trusted.gpg`, `Dir::Etc::trustedparts=${base}/etc/trusted.gpg.d`,
      `Dir::State=${base}/state`, `Dir::State::status=${base}/state/status`, `Dir::Cache=${base}/cache`,
      `Acquire::https::CaInfo=${ca.caFile}`, `APT::Sandbox::User=${userInfo().username}`, `APT::Architecture=${arch}`, 'APT::Architectures=',
    ].flatMap((o) => ['-o', o]);
    return (tool, ...args) => runAsync(tool, [...options, ...args], { cwd: base });
  };

  // The source as the maintainer scripts wrote it, with its keyring read from the unpacked root.
  const withUnpackedKeyring = (source, root) => source.replace(`Signed-By: ${KEYRING}`, `Signed-By: ${join(root, KEYRING)}`);

  test('both builds published: apt verifies the repository, takes the newer version as candidate and downloads it', async () => {
    publish('maker', keys.maker, debs.old);
    publish('maker', keys.maker, debs.new);
    const release = readFileSync(join(work, 'maker/dists/stable/Release'), 'utf8');
    for (const field of ['Origin: VORN', 'Label: VORN Hub', 'Suite: stable', 'Codename: stable', 'Components: main', `Architectures: ${arch}`]) {
      assert.match(release, new RegExp(`^${field}$`, 'm'));
    }
    for (const f of ['InRelease', 'Release.gpg']) statSync(join(work, 'maker/dists/stable', f));
    // A second run with the same file changes nothing; another file under a published name is refused.
    publish('maker', keys.maker, debs.new);
    const clash = run(PUBLISH, [join(work, 'maker'), keys.maker.fingerprint, debs.old], { env: gnupg });
    assert.equal(clash.status, 0, clash.stderr);
    const renamed = join(work, `vornhub_0.2.0_${arch}.deb`);
    copyFileSync(debs.old, renamed);
    const refused = run(PUBLISH, [join(work, 'maker'), keys.maker.fingerprint, renamed], { env: gnupg });
    assert.notEqual(refused.status, 0);
    assert.match(refused.stderr, /already published with other contents/);

    const pkg = unpackInto('till', debs.new);
    pkg.script('postinst', 'configure');
    const source = readFileSync(pkg.source, 'utf8');
    assert.deepEqual(source.split('\n').filter((l) => l && !l.startsWith('#')), [
      'Types: deb', `URIs: ${server.origin}/maker/`, 'Suites: stable', 'Components: main', `Signed-By: ${KEYRING}`,
    ]);
    assert.deepEqual(readFileSync(join(pkg.root, KEYRING)), readFileSync(keys.maker.keyring));

    const aptRun = apt('till', withUnpackedKeyring(source, pkg.root));
    const update = await aptRun('apt-get', 'update');
    assert.equal(update.status, 0, update.stdout + update.stderr);
    assert.doesNotMatch(update.stdout + update.stderr, /^(W|E|Err):/m);
    const policy = ok(await aptRun('apt-cache', 'policy', 'vornhub'));
    assert.match(policy, /^ {2}Candidate: 0\.2\.0$/m);
    // What unattended-upgrades matches an origin pattern against.
    assert.match(ok(await aptRun('apt-cache', 'policy')), /release o=VORN,a=stable,n=stable,l=VORN Hub,c=main,b=/);
    ok(await aptRun('apt-get', 'download', 'vornhub'));
    const fetched = join(work, 'till/apt', `vornhub_0.2.0_${arch}.deb`);
    assert.deepEqual(readFileSync(fetched), readFileSync(debs.new));
  });

  test('a repository signed by another key is refused', async () => {
    publish('other', keys.other, debs.new);
    const pkg = unpackInto('stranger', debs.new);
    pkg.script('postinst', 'configure');
    const source = readFileSync(pkg.source, 'utf8').replace(`${server.origin}/maker/`, `${server.origin}/other/`);
    const aptRun = apt('stranger', withUnpackedKeyring(source, pkg.root));
    const update = await aptRun('apt-get', 'update');
    assert.notEqual(update.status, 0, update.stdout + update.stderr);
    assert.match(update.stdout + update.stderr, /NO_PUBKEY|not signed/);
    assert.match(ok(await aptRun('apt-cache', 'policy', 'vornhub')), /^$|Candidate: \(none\)/);
  });

  test('the debconf question: answered no, no source; yes by default; the source goes with the package', () => {
    const declined = unpackInto('declined', debs.new, false);
    declined.script('postinst', 'configure');
    assert.equal(existsSync(declined.source), false);
    assert.equal(existsSync(`${declined.source}.dpkg-new`), false);
    // Answered no later (dpkg-reconfigure), the source written before goes.
    const changed = unpackInto('changed', debs.new);
    changed.script('postinst', 'configure');
    assert.ok(existsSync(changed.source));
    changed.preseed(false);
    changed.script('postinst', 'configure');
    assert.equal(existsSync(changed.source), false);

    for (const action of ['remove', 'purge']) {
      const pkg = unpackInto(`accepted-${action}`, debs.new);
      pkg.script('postinst', 'configure');
      assert.equal(statSync(pkg.source).mode & 0o777, 0o644);
      // An upgrade keeps the source; only removal takes it.
      pkg.script('postrm', 'upgrade', '0.2.0');
      assert.ok(existsSync(pkg.source), 'kept over an upgrade');
      pkg.script('postrm', action);
      assert.equal(existsSync(pkg.source), false, action);
    }
    assert.equal(existsSync(MACHINE_SOURCE), machineSourceBefore, "the machine's own source is untouched");
  });

  test('the update notice of the unpacked program says how the update comes: with the system\'s updates only where the source is', async () => {
    const release = makeReleaseKey();
    const updateServer = await startSteeredServer(ca, updates.json(manifest(release)));
    try {
      for (const [name, answer, notice] of [
        ['notice-yes', true, "Update available: v0.2.0. It comes with the system's software updates."],
        ['notice-no', false, 'Update available: v0.2.0. You can update your VORN Hub.'],
      ]) {
        const pkg = unpackInto(name, debs.new, answer);
        pkg.script('postinst', 'configure');
        const program = await startProgram({
          binary: join(pkg.root, 'usr/libexec/vornhub/vornhub'),
          env: {
            VORNHUB_UPDATE_ENDPOINT: `${updateServer.origin}${UPDATE_PATH}`,
            VORNHUB_UPDATE_PUBKEY: release.pubkey,
            SSL_CERT_FILE: ca.caFile,
          },
        });
        try {
          const status = () => program.driver.executeScript("return document.querySelector('.status-message')?.textContent ?? null");
          await waitFor(async () => (await status()) === notice, { timeout: 30000, what: `"${notice}" (${name})` });
        } finally {
          await program.stop();
        }
      }
    } finally {
      await updateServer.close();
      release.cleanup();
    }
  });

  test('lintian: no errors and no warnings with the maintainer scripts and the debconf question', () => {
    const lint = run('lintian', ['--fail-on', 'error,warning', '--tag-display-limit', '0', debs.new]);
    assert.equal(lint.status, 0, lint.stdout + lint.stderr);
    assert.doesNotMatch(lint.stdout, /^[EW]: /m);
  });
});
