// The connection monitor against hostile probe servers for a long while (default 600 s): the probe
// server answers in turn with a 100 MB body, with about 300 KB of headers, and not at all. The
// program's RSS, thread count and open probe connections are sampled every 5 s.
// Usage: node bench/monitors_soak.mjs BUILD_DIR [SECONDS]
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const build = resolve(process.argv[2] ?? 'build');
const seconds = Number(process.argv[3] ?? 600);
process.env.VORNHUB_BINARY ??= join(build, 'vornhub');
const { launchProgram, sleep } = await import('../tests/e2e/lib/program.mjs');
const { makeTestCa } = await import('../tests/e2e/lib/tls.mjs');
const { probe, startSteeredServer } = await import('../tests/e2e/lib/monitors_fixture.mjs');

const ca = makeTestCa();
const kinds = [probe.bigBody(), probe.bigHeaders(), probe.never()];
let turn = 0;
const server = await startSteeredServer(ca, (req, res) => kinds[turn++ % kinds.length](req, res));
const program = launchProgram({ env: { VORNHUB_PROBE_URL: server.origin, SSL_CERT_FILE: ca.caFile } });

const status = (pid) => {
  const s = readFileSync(`/proc/${pid}/status`, 'utf8');
  return { rssKiB: Number(/VmRSS:\s+(\d+)/.exec(s)[1]), threads: Number(/Threads:\s+(\d+)/.exec(s)[1]) };
};

// Warm-up: one full turn of the three kinds, so allocator pools and TLS state exist.
await sleep(30000);
const first = status(program.child.pid);
const samples = [];
let maxOpen = 0;
const end = Date.now() + seconds * 1000;
while (Date.now() < end) {
  await sleep(1000);
  maxOpen = Math.max(maxOpen, server.open());
  if (samples.length === 0 || Date.now() - samples.at(-1).at >= 5000) {
    samples.push({ at: Date.now(), ...status(program.child.pid) });
  }
}
const last = samples.at(-1);
const threads = samples.map((s) => s.threads);
const peak = Math.max(...samples.map((s) => s.rssKiB));
console.log('soak over %d s after a 30 s warm-up: %d probe requests', seconds, server.requests.length);
console.log('  RSS            start %s MiB   end %s MiB   growth %s MiB   peak growth %s MiB',
  (first.rssKiB / 1024).toFixed(1), (last.rssKiB / 1024).toFixed(1),
  ((last.rssKiB - first.rssKiB) / 1024).toFixed(2), ((peak - first.rssKiB) / 1024).toFixed(2));
console.log('  threads        start %d   min %d   max %d   end %d', first.threads, Math.min(...threads), Math.max(...threads), last.threads);
console.log('  probe connections open at once, at most: %d', maxOpen);
await program.stop();
await server.close();
