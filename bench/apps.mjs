// Managed-application benchmarks against an HTTPS apps server on loopback, in the private desktop
// and private /opt of tests/harness/desktop-session.sh:
//  1. apps_get_apps_with_status with both applications installed, against an in-process libsoup
//     session fetching both manifests at once over warm connections (manifests_fetch), round for round
//     (and, for reference, one curl --parallel process and two sequential curl requests);
//  2. a 512 MiB installer download (with its progress events), against curl -o, the two
//     alternated over BENCH_DOWNLOAD_RUNS runs each (default 3), with the program's peak RSS
//     growth; BENCH_DOWNLOAD_MIB shrinks the installer for a quick check;
//  2b. apps_cancel during a download: the time from the cancel to the install's failed reply,
//     with the transfer stalled and with it streaming at full speed;
//  3. 64 calls hanging on a server that never answers, while greet and another asynchronous
//     command are timed.
// Usage: node bench/apps.mjs BUILD_DIR
// BENCH_STATUS_ROUNDS sets the status rounds (default 15).
import { execFile, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const build = resolve(process.argv[2] ?? 'build');
process.env.VORNHUB_BINARY ??= join(build, 'vornhub');
const { startProgram } = await import('../tests/e2e/lib/program.mjs');
const { makeTestCa, startHttpsServer } = await import('../tests/e2e/lib/tls.mjs');

if (process.env.VORNHUB_PRIVATE_OPT !== '1') throw new Error('run inside tests/harness/desktop-session.sh');

const BIG = Number(process.env.BENCH_DOWNLOAD_MIB ?? 512) * 1024 * 1024;
const DOWNLOAD_RUNS = Number(process.env.BENCH_DOWNLOAD_RUNS ?? 3);
const STATUS_ROUNDS = Number(process.env.BENCH_STATUS_ROUNDS ?? 15);
// The targets of bench/README.md.
const STATUS_TARGET = 1.2;
const DOWNLOAD_TARGET = 0.95;
const RSS_GROWTH_TARGET_MIB = 64;
const CANCEL_TARGET_MS = 100;
const CHUNK = Buffer.alloc(1024 * 1024, 0x23); // '#': the installer is a comment after its first line
const HEAD = Buffer.from('#!/bin/sh\nexit 0\n');
// The servers live in this process: curl must not block its event loop.
const run = promisify(execFile);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
const ms = (ns) => Number(ns) / 1e6;

for (const [dir, id] of [['/opt/vornpos/VORNPOS', 'pos'], ['/opt/vornoffice/VORNOffice', 'office']]) {
  mkdirSync(join(dir, 'META-INF/AIR'), { recursive: true });
  writeFileSync(join(dir, 'META-INF/AIR/application.xml'),
    `<application><versionNumber>3.7.2</versionNumber><versionLabel>3.7.2</versionLabel></application>`);
  void id;
}

const ca = makeTestCa();
let installerPath = '/dl/big.run';
const manifest = (origin) => JSON.stringify({ versionNumber: '3.8.1', versionLabel: '3.8.1', urls: { linux: `${origin}${installerPath}` } });
let origin = '';
const server = await startHttpsServer(ca, (req, res) => {
  if (req.url.endsWith('.latest.json')) {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(manifest(origin));
  }
  if (req.url === '/dl/stall.run') {
    // One piece, then silence on an open connection until the client goes.
    res.writeHead(200, { 'content-length': String(BIG) });
    return res.write(CHUNK);
  }
  if (req.url === '/dl/big.run') {
    res.writeHead(200, { 'content-length': String(BIG) });
    res.write(HEAD);
    let sent = HEAD.length;
    const pump = () => {
      while (sent < BIG) {
        const piece = sent + CHUNK.length <= BIG ? CHUNK : CHUNK.subarray(0, BIG - sent);
        sent += piece.length;
        if (!res.write(piece)) return res.once('drain', pump);
      }
      res.end();
    };
    return pump();
  }
  res.writeHead(404);
  res.end();
});
origin = server.origin;

// A server that accepts and then never says anything.
const silent = createServer(() => {});
await new Promise((r) => silent.listen(0, '127.0.0.1', r));
const silentOrigin = `https://127.0.0.1:${silent.address().port}`;

const work = mkdtempSync(join(tmpdir(), 'vornhub-bench-apps-'));
const results = {};

async function withProgram(env, fn) {
  // The installer here is a stream of bytes made on the fly and carries no signature: the download
  // is what is measured, so the deployment's opt-out lets it run.
  const program = await startProgram({
    env: { SSL_CERT_FILE: ca.caFile, TMPDIR: work, VORNHUB_ALLOW_UNSIGNED_INSTALLERS: '1', ...env },
  });
  try {
    return await fn(program);
  } finally {
    await program.stop();
  }
}

// Times `count` sequential calls in the page; returns per-call milliseconds of each batch.
async function pageTimes(program, cmd, args, batches, count) {
  return program.driver.executeAsyncScript(
    `const [cmd, args, batches, count, done] = arguments;
     (async () => {
       const out = [];
       for (let b = 0; b < batches; b++) {
         const t0 = performance.now();
         for (let i = 0; i < count; i++) await window.__VORN_IPC__.invoke(cmd, args).catch(() => {});
         out.push((performance.now() - t0) / count);
       }
       return out;
     })().then(done);`,
    cmd, args, batches, count);
}

// One manifests_fetch process: round() runs one in-process fetch of both manifests, in ms.
function startManifestsFetch() {
  const child = spawn(join(build, 'bench/manifests_fetch'),
    [ca.caFile, `${origin}/VORNPOS/.latest.json`, `${origin}/VORNOffice/.latest.json`],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (l) => (waiting.length ? waiting.shift()(l) : lines.push(l)));
  const ended = new Promise((r) => child.on('exit', (code) => r(`manifests_fetch ended (${code})`)));
  return {
    async round() {
      child.stdin.write('\n');
      const line = await Promise.race([lines.length ? lines.shift() : new Promise((r) => waiting.push(r)), ended]);
      if (!/^\d+$/.test(line)) throw new Error(line);
      return Number(line) / 1000;
    },
    stop: () => child.stdin.end(),
  };
}

// 1. Status of both applications against an in-process fetch of both manifests.
await withProgram({ VORNHUB_APPS_ORIGIN: origin }, async (program) => {
  const fetcher = startManifestsFetch();
  await pageTimes(program, 'apps_get_apps_with_status', {}, 3, 2); // warm-up
  for (let i = 0; i < 6; i++) await fetcher.round(); // warm-up: its connections are made here
  const ours = [];
  const inProcess = [];
  const curl = [];
  const parallel = [];
  for (let round = 0; round < STATUS_ROUNDS; round++) {
    ours.push(...(await pageTimes(program, 'apps_get_apps_with_status', {}, 1, 4)));
    for (let i = 0; i < 4; i++) inProcess.push(await fetcher.round());
    const t0 = process.hrtime.bigint();
    for (const path of ['/VORNPOS/.latest.json', '/VORNOffice/.latest.json']) {
      await run('curl', ['-sS', '--cacert', ca.caFile, '-o', '/dev/null', `${origin}${path}`]);
    }
    curl.push(ms(process.hrtime.bigint() - t0));
    const t1 = process.hrtime.bigint();
    await run('curl', ['-sS', '--parallel', '--cacert', ca.caFile,
      '-o', '/dev/null', `${origin}/VORNPOS/.latest.json`, '-o', '/dev/null', `${origin}/VORNOffice/.latest.json`]);
    parallel.push(ms(process.hrtime.bigint() - t1));
  }
  fetcher.stop();
  results.status = { ours: median(ours), inProcess: median(inProcess), curl: median(curl), parallel: median(parallel) };
});

// 2. A 512 MiB installer.
await withProgram({ VORNHUB_APPS_ORIGIN: origin }, async (program) => {
  const pid = program.pid();
  // A process that has ended has no VmRSS line: say so instead of failing inside the timer.
  const rss = () => {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
    if (!line) throw new Error(`the program (pid ${pid}) ended during the download:\n${program.output().slice(-2000)}`);
    return Number(line[1]) * 1024;
  };
  const before = rss();
  let peak = before;
  let lost = null;
  const sampler = setInterval(() => {
    try {
      peak = Math.max(peak, rss());
    } catch (e) {
      lost = e;
      clearInterval(sampler);
    }
  }, 20);
  // The page counts the progress events it hears, as a page showing them would.
  await program.driver.executeAsyncScript(`const done = arguments[0];
    window.__progressEvents = 0;
    window.__VORN_IPC__.listen('apps-download-progress', () => window.__progressEvents++).then(() => done());`);
  // The program and curl take turns, so the machine's load falls on both alike.
  const ours = [];
  const curl = [];
  for (let i = 0; i < DOWNLOAD_RUNS; i++) {
    const t0 = process.hrtime.bigint();
    const reply = await program.invoke('apps_install', { id: 'vornpos' });
    ours.push(ms(process.hrtime.bigint() - t0));
    if (lost) throw lost;
    if (!reply.ok) throw new Error(`install failed: ${reply.error}`);
    const c0 = process.hrtime.bigint();
    const out = join(work, 'curl.run');
    await run('curl', ['-sS', '--cacert', ca.caFile, '-o', out, `${origin}/dl/big.run`]);
    curl.push(ms(process.hrtime.bigint() - c0));
    rmSync(out);
  }
  clearInterval(sampler);
  const events = await program.driver.executeScript('return window.__progressEvents');
  results.download = { oursMs: median(ours), curlMs: median(curl), rssGrowth: peak - before, events: events / DOWNLOAD_RUNS };
});

// 2b. From apps_cancel to the install's failed reply, timed in the page once the first progress
// event has arrived (the download is under way).
await withProgram({ VORNHUB_APPS_ORIGIN: origin }, async (program) => {
  const cancelTimes = (rounds) => program.driver.executeAsyncScript(
    `const [rounds, done] = arguments;
     const ipc = window.__VORN_IPC__;
     (async () => {
       const out = [];
       for (let i = 0; i < rounds; i++) {
         let started;
         const first = new Promise((r) => (started = r));
         const stop = await ipc.listen('apps-download-progress', () => started());
         const reply = ipc.invoke('apps_install', { id: 'vornpos' }).then(() => 'succeeded', (e) => e.message);
         await first;
         const t0 = performance.now();
         await ipc.invoke('apps_cancel', { id: 'vornpos' });
         const text = await reply;
         out.push({ ms: performance.now() - t0, text });
         await stop();
       }
       return out;
     })().then(done, (e) => done(String(e)));`, rounds);
  const summary = (runs) => {
    if (!Array.isArray(runs)) throw new Error(runs);
    const bad = runs.find((r) => r.text !== 'Download cancelled.');
    if (bad) throw new Error(`cancel gave ${bad.text}`);
    const times = runs.map((r) => r.ms);
    return { median: median(times), max: Math.max(...times), n: times.length };
  };
  installerPath = '/dl/stall.run';
  const stalled = summary(await cancelTimes(15));
  installerPath = '/dl/big.run';
  const streaming = summary(await cancelTimes(15));
  results.cancel = { stalled, streaming };
});

// 3. 64 calls hanging on a silent server; greet and an unknown-id install still answer.
await withProgram({ VORNHUB_APPS_ORIGIN: silentOrigin }, async (program) => {
  const quiet = {
    greet: median(await pageTimes(program, 'greet', { name: 'bench' }, 20, 20)),
    install: median(await pageTimes(program, 'apps_install', { id: 'nope' }, 20, 20)),
  };
  await program.driver.executeScript(
    `for (let i = 0; i < 64; i++) window.__VORN_IPC__.invoke('apps_get_apps_with_status', {});`);
  await new Promise((r) => setTimeout(r, 1000));
  const loaded = {
    greet: median(await pageTimes(program, 'greet', { name: 'bench' }, 20, 20)),
    install: median(await pageTimes(program, 'apps_install', { id: 'nope' }, 20, 20)),
  };
  const threads = Number(readFileSync(`/proc/${program.pid()}/status`, 'utf8').match(/Threads:\s+(\d+)/)[1]);
  results.starvation = { quiet, loaded, threads };
});

silent.close();
await server.close();
rmSync(work, { recursive: true, force: true });

const r = results;
const met = (ok) => (ok ? 'met' : 'NOT met');
const statusRatio = r.status.ours / r.status.inProcess;
console.log(`apps_get_apps_with_status, both installed: ${r.status.ours.toFixed(1)} ms; in-process libsoup fetch of both at once over warm connections: ${r.status.inProcess.toFixed(1)} ms; ratio ${statusRatio.toFixed(2)} (target <= ${STATUS_TARGET}) ${met(statusRatio <= STATUS_TARGET)}; for reference, one curl --parallel for both: ${r.status.parallel.toFixed(1)} ms, two sequential curl: ${r.status.curl.toFixed(1)} ms`);
const mib = BIG / 1024 / 1024;
const downloadRatio = r.download.curlMs / r.download.oursMs;
const growthMib = r.download.rssGrowth / 1048576;
console.log(`${mib} MiB installer, medians of ${DOWNLOAD_RUNS} alternated runs: ${(mib / (r.download.oursMs / 1000)).toFixed(0)} MiB/s (whole command ${r.download.oursMs.toFixed(0)} ms, ${r.download.events.toFixed(0)} progress events heard by the page per run); curl -o: ${(mib / (r.download.curlMs / 1000)).toFixed(0)} MiB/s; throughput ratio ${downloadRatio.toFixed(2)} (target >= ${DOWNLOAD_TARGET}) ${met(downloadRatio >= DOWNLOAD_TARGET)}; peak RSS growth ${growthMib.toFixed(1)} MiB (target <= ${RSS_GROWTH_TARGET_MIB}) ${met(growthMib <= RSS_GROWTH_TARGET_MIB)}`);
const cancelMax = Math.max(r.cancel.stalled.max, r.cancel.streaming.max);
console.log(`apps_cancel to the failed reply: stalled transfer median ${r.cancel.stalled.median.toFixed(0)} ms, max ${r.cancel.stalled.max.toFixed(0)} ms; streaming transfer median ${r.cancel.streaming.median.toFixed(0)} ms, max ${r.cancel.streaming.max.toFixed(0)} ms (${r.cancel.stalled.n} + ${r.cancel.streaming.n} runs; target <= ${CANCEL_TARGET_MS} ms) ${met(cancelMax <= CANCEL_TARGET_MS)}`);
console.log(`with 64 calls hanging: greet ${r.starvation.loaded.greet.toFixed(2)} ms (quiet ${r.starvation.quiet.greet.toFixed(2)} ms), apps_install unknown id ${r.starvation.loaded.install.toFixed(2)} ms (quiet ${r.starvation.quiet.install.toFixed(2)} ms), program threads ${r.starvation.threads}`);
