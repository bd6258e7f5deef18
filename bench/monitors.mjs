// Health-monitor benchmarks, in the private desktop of tests/harness/desktop-session.sh, against
// loopback fixtures (HTTPS probe and update servers with a test CA):
//  1. one probe cycle of the connection monitor (in-process, its one client reused from cycle to
//     cycle) against one curl process fetching the same URL as many times over one connection
//     (same protocol), each transfer's own time_total;
//  2. idle cost: 60 s with the window hidden and every monitor running, CPU time and context
//     switches of the program and its web processes against bare_view hidden with the same page;
//  3. hidden memory: total PSS and anonymous memory of each tree HIDDEN_SECONDS after hiding
//     (default 300; 0 skips it), against the same 2 s after the window showed, with the PSS of
//     each process of the tree (the program ends its page process after a hidden while).
// Usage: node bench/monitors.mjs BUILD_DIR [SECONDS] [HIDDEN_SECONDS]
// BENCH_PAGE_END_AFTER_HIDDEN sets the program's VORNHUB_PAGE_END_AFTER_HIDDEN (seconds), for a
// quick functional run with a short HIDDEN_SECONDS. BENCH_SKIP_PROBE=1 leaves out the probe cycle; BENCH_PROBE_HTTP=1.1 serves the probe HTTP/1.1 only;
// BENCH_PROXY=pac gives both trees the desktop's proxy settings as a PAC file that sends the probe
// and the update check through a loopback proxy, with nothing in the environment.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const build = resolve(process.argv[2] ?? 'build');
const seconds = Number(process.argv[3] ?? 60);
const hiddenSeconds = Number(process.argv[4] ?? 300);
process.env.VORNHUB_BINARY ??= join(build, 'vornhub');
const { launchProgram, makeUserDirs, waitFor, sleep } = await import('../tests/e2e/lib/program.mjs');
const { TEST_HOST, makeTestCa } = await import('../tests/e2e/lib/tls.mjs');
const { probe, startConnectProxy, startSteeredServer, updates } = await import('../tests/e2e/lib/monitors_fixture.mjs');

const run = promisify(execFile);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

const ca = makeTestCa();
// The probe address stands for a public web site, and those speak HTTP/2, on which the monitor's
// one client keeps its connection from cycle to cycle. BENCH_PROBE_HTTP=1.1 serves HTTP/1.1
// only: then every cycle opens a connection of its own (the monitor never reads a body).
const probeHttp2 = process.env.BENCH_PROBE_HTTP !== '1.1';
const probeServer = await startSteeredServer(ca, probe.ok(0), { http2: probeHttp2 });
const updateServer = await startSteeredServer(ca, updates.noContent());
const env = {
  VORNHUB_PROBE_URL: probeServer.origin,
  VORNHUB_UPDATE_ENDPOINT: `${updateServer.origin}/VORNHub/.updates/latest.json`,
  SSL_CERT_FILE: ca.caFile,
};
if (process.env.BENCH_PAGE_END_AFTER_HIDDEN) env.VORNHUB_PAGE_END_AFTER_HIDDEN = process.env.BENCH_PAGE_END_AFTER_HIDDEN;

// A shop's PAC file: the servers by name through the proxy (which alone resolves it), the rest direct.
const pac = process.env.BENCH_PROXY === 'pac';
const proxy = pac ? await startConnectProxy() : null;
if (pac) {
  proxy.pac = `function FindProxyForURL(url, host) {
    return host == "${TEST_HOST}" ? "PROXY 127.0.0.1:${new URL(proxy.url).port}" : "DIRECT";
  }`;
  const named = (server) => server.origin.replace('127.0.0.1', TEST_HOST);
  Object.assign(env, {
    VORNHUB_PROBE_URL: named(probeServer),
    VORNHUB_UPDATE_ENDPOINT: `${named(updateServer)}/VORNHub/.updates/latest.json`,
    GSETTINGS_BACKEND: 'keyfile',
    XDG_CURRENT_DESKTOP: 'GNOME',
    https_proxy: undefined, HTTPS_PROXY: undefined, http_proxy: undefined, all_proxy: undefined,
    ALL_PROXY: undefined, no_proxy: undefined, NO_PROXY: undefined,
  });
}
// GNOME's proxy settings as the keyfile backend reads them.
function writeDesktopProxy(dirs) {
  const dir = join(dirs.XDG_CONFIG_HOME, 'glib-2.0', 'settings');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'keyfile'),
    `[system/proxy]\nmode='auto'\nautoconfig-url='${proxy.url}/proxy.pac'\nignore-hosts=['127.0.0.0/8']\n`);
}

// ---- 1. probe cycle ------------------------------------------------------------------------
// The baseline pays neither a process start nor a handshake per round: one curl process fetches
// the URL ROUNDS times over one connection, in the protocol the monitor gets (HTTP/2 unless
// BENCH_PROBE_HTTP=1.1), and each transfer's own time_total is taken. In every series the first
// round carries the handshake and is left out. The test server speeds up over its first few
// hundred answers (its JavaScript compiles), so one series of each is run unmeasured first and
// then PROBE_SERIES of each, alternated, with the medians taken over all of a side's rounds:
// neither side is measured against a colder server than the other.
const ROUNDS = Number(process.env.BENCH_PROBE_ROUNDS ?? 30);
const PROBE_SERIES = Number(process.env.BENCH_PROBE_SERIES ?? 3);
const PROBE_TARGET = 1.2; // program cycle against one transfer on curl's kept connection
if (process.env.BENCH_SKIP_PROBE !== '1') {
const programSeries = async () => {
  const { stdout } = await run(join(build, 'bench/probe_cycle'), [probeServer.origin, String(ROUNDS)], {
    env: { ...process.env, ...env },
  });
  return stdout.trim().split('\n').map((us) => Number(us) / 1000).slice(1);
};
let versions = [];
const curlSeries = async () => {
  const curlOut = await run('curl', [
    '-s', '--cacert', ca.caFile, probeHttp2 ? '--http2' : '--http1.1',
    '-w', '%{stderr}%{time_total} %{num_connects} %{http_version}\n',
    ...Array.from({ length: ROUNDS }, () => ['-o', '/dev/null', probeServer.origin]).flat(),
  ]);
  const transfers = curlOut.stderr.trim().split('\n').map((l) => l.split(' '));
  const connections = transfers.reduce((n, [, c]) => n + Number(c), 0);
  versions = [...new Set(transfers.map(([, , v]) => v))];
  if (transfers.length !== ROUNDS || connections !== 1) {
    throw new Error(`curl made ${transfers.length} transfers over ${connections} connections:\n${curlOut.stderr}`);
  }
  return transfers.map(([t]) => Number(t) * 1000).slice(1);
};
await programSeries();
await curlSeries();
const cycles = [];
const curlTotal = [];
for (let i = 0; i < PROBE_SERIES; i++) {
  cycles.push(...(await programSeries()));
  curlTotal.push(...(await curlSeries()));
}
const cycle = median(cycles);
const curlCycle = median(curlTotal);
const ratio = cycle / curlCycle;
console.log('probe cycle (median of %d rounds in %d series each, after one unmeasured series of each; handshake rounds left out)',
  cycles.length, PROBE_SERIES);
console.log('  program cycle        %s ms', cycle.toFixed(2));
console.log('  curl, one process, one connection (HTTP %s): %s ms per transfer', versions.join(', '), curlCycle.toFixed(2));
console.log('  ratio %s (target <= %s) %s', ratio.toFixed(3), PROBE_TARGET, ratio <= PROBE_TARGET ? 'met' : 'NOT met');
}

// ---- 2. idle cost ------------------------------------------------------------------------------
// Every process in the tree under `pid`.
function tree(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

// CPU seconds and context switches of each process of a tree (every thread), by pid.
function usage(pid) {
  const out = new Map();
  for (const p of tree(pid)) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // By thread: a thread that ends takes its counts with it.
      const threads = new Map();
      for (const t of readdirSync(`/proc/${p}/task`)) {
        try {
          const s = readFileSync(`/proc/${p}/task/${t}/status`, 'utf8');
          // The scheduler's own count of time on the CPU, in ns: the tick-based figure above
          // only moves in 10 ms steps.
          const onCpu = Number(readFileSync(`/proc/${p}/task/${t}/schedstat`, 'utf8').split(' ')[0]);
          threads.set(t, {
            switches: Number(/\nvoluntary_ctxt_switches:\s+(\d+)/.exec(s)[1]) +
              Number(/nonvoluntary_ctxt_switches:\s+(\d+)/.exec(s)[1]),
            ns: onCpu,
          });
        } catch {}
      }
      out.set(p, { name, cpu: (Number(f[11]) + Number(f[12])) / CLK_TCK, threads });
    } catch {}
  }
  return out;
}

// Total PSS and anonymous memory of a tree, in MiB, and the PSS of each process by name.
function memory(pid) {
  let pss = 0;
  let anon = 0;
  const parts = [];
  for (const p of tree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const own = Number(/\nPss:\s+(\d+)/.exec(rollup)[1]);
      pss += own;
      anon += Number(/\nAnonymous:\s+(\d+)/.exec(rollup)[1]);
      parts.push(`${readFileSync(`/proc/${p}/comm`, 'utf8').trim()} ${(own / 1024).toFixed(1)}`);
    } catch {}
  }
  return { pss: pss / 1024, anon: anon / 1024, parts: parts.join(', ') };
}

// One thread's switches and on-CPU time since `from` (a thread started meanwhile counts from 0).
const since = (n, from = { switches: 0, ns: 0 }) => ({ switches: n.switches - from.switches, ns: n.ns - from.ns });

// CPU time and context switches of each thread of one process over the interval, by thread name.
function threadUse(pid, before, after) {
  const names = new Map();
  const b = before.get(pid)?.threads ?? new Map();
  for (const [t, n] of after.get(pid)?.threads ?? []) {
    let name = '?';
    try {
      name = readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim();
    } catch {}
    const was = names.get(name) ?? { switches: 0, ns: 0 };
    const d = since(n, b.get(t));
    names.set(name, { switches: was.switches + d.switches, ns: was.ns + d.ns });
  }
  return [...names]
    .filter(([, n]) => n.switches > 0 || n.ns > 0)
    .sort((x, y) => y[1].ns - x[1].ns)
    .map(([k, n]) => `${k} ${(n.ns / 1e6).toFixed(1)} ms/${n.switches}`)
    .join(', ');
}

// What each process used in the interval; processes and threads started meanwhile count from
// zero, those that ended meanwhile are missing (their counts end with them).
function spent(before, after) {
  const parts = [];
  for (const [p, a] of after) {
    const b = before.get(p) ?? { cpu: 0, threads: new Map() };
    let switches = 0;
    let ns = 0;
    for (const [t, n] of a.threads) {
      const d = since(n, b.threads.get(t));
      switches += d.switches;
      ns += d.ns;
    }
    parts.push({ name: a.name, cpu: a.cpu - b.cpu, switches, ns });
  }
  return {
    cpu: parts.reduce((x, y) => x + y.cpu, 0),
    ns: parts.reduce((x, y) => x + y.ns, 0),
    switches: parts.reduce((x, y) => x + y.switches, 0),
    parts: parts.map((x) => `${x.name} ${x.cpu.toFixed(2)} s/${x.switches}`).join(', '),
  };
}

// xdotool ORs its conditions unless told --all: without it, either process's window would do.
const windowOf = (pid) =>
  waitFor(() => {
    try {
      return execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '^VORN Hub'], { encoding: 'utf8' })
        .trim().split('\n')[0] || null;
    } catch {
      return null;
    }
  }, { timeout: 30000, what: `a window of ${pid}` });

const programDirs = makeUserDirs();
const bareDirs = makeUserDirs();
if (pac) [programDirs, bareDirs].forEach(writeDesktopProxy);
const program = launchProgram({ env, dirs: programDirs });
const { root: _r, appData: _a, logFile: _l, ...bareXdg } = bareDirs;
const bareEnv = pac ? { ...env } : {};
for (const k of Object.keys(bareEnv)) if (k.startsWith('VORNHUB_')) delete bareEnv[k];
const bare = spawn(join(build, 'bench/bare_view'), [], { env: { ...process.env, ...bareXdg, ...bareEnv }, stdio: process.env.BENCH_DEBUG ? 'inherit' : 'ignore' });
// The program hides as the user hides it (a close request); the baseline has no hidden state of
// its own, so its window is unmapped. A window found while the toolkit still replaces it is asked
// again.
const hide = (pid, how) =>
  waitFor(async () => {
    try {
      how(await windowOf(pid));
      return true;
    } catch {
      return false;
    }
  }, { timeout: 30000, interval: 500, what: `hiding the window of ${pid}` });
await windowOf(program.child.pid);
await windowOf(bare.pid);
await sleep(2000);
const shownMemory = { program: memory(program.child.pid), bare: memory(bare.pid) };
await hide(program.child.pid, (id) =>
  execFileSync('/usr/bin/python3', [join(import.meta.dirname, '../tests/e2e/lib/close_window.py'), id]));
await hide(bare.pid, (id) => execFileSync('xdotool', ['windowunmap', id], { stdio: 'pipe' }));
const hiddenAt = Date.now();
await sleep(5000);
const p0 = usage(program.child.pid);
const b0 = usage(bare.pid);
await sleep(seconds * 1000);
const p1 = usage(program.child.pid);
const b1 = usage(bare.pid);
for (const [name, pid, u] of [['program', program.child.pid, p1], ['baseline', bare.pid, b1]]) {
  if (!u.has(pid)) throw new Error(`the ${name} ended during the idle interval`);
}
const pu = spent(p0, p1);
const bu = spent(b0, b1);
const pc = pu.cpu;
const bc = bu.cpu;
const ps = pu.switches / seconds;
const bs = bu.switches / seconds;
console.log('idle cost over %d s, window hidden (program: %d probe requests over %d connections, HTTP/%s; %d update checks%s)',
  seconds, probeServer.requests.length, probeServer.connections, probeHttp2 ? '2' : '1.1',
  updateServer.requests.length,
  pac ? `; desktop PAC file read ${proxy.pacFetches} times, ${proxy.connects.length} tunnels` : '');
console.log('  CPU time        program %s s   baseline %s s   ratio %s   (%s %% vs %s %% of one core)',
  pc.toFixed(2), bc.toFixed(2), bc > 0 ? (pc / bc).toFixed(2) : 'n/a',
  ((100 * pc) / seconds).toFixed(2), ((100 * bc) / seconds).toFixed(2));
console.log('  on-CPU time     program %s ms   baseline %s ms   ratio %s   (threads alive at both ends)',
  (pu.ns / 1e6).toFixed(1), (bu.ns / 1e6).toFixed(1), bu.ns > 0 ? (pu.ns / bu.ns).toFixed(2) : 'n/a');
console.log('  context switches/s  program %s   baseline %s   difference %s', ps.toFixed(1), bs.toFixed(1), (ps - bs).toFixed(1));
// The targets of bench/README.md: on-CPU time against the baseline, switches above it.
const IDLE_CPU_TARGET = 1.2;
const SWITCHES_TARGET = 2;
console.log('  targets: on-CPU time <= %sx %s; context switches/s <= baseline + %s %s',
  IDLE_CPU_TARGET, pu.ns <= bu.ns * IDLE_CPU_TARGET ? 'met' : 'NOT met',
  SWITCHES_TARGET, ps - bs <= SWITCHES_TARGET ? 'met' : 'NOT met');
console.log('  program   %s', pu.parts);
console.log('  baseline  %s', bu.parts);
console.log('  program UI process threads (CPU/switches): %s', threadUse(program.child.pid, p0, p1));
console.log('  program log:', program.log().split('\n').filter((l) => /monitor|Updater|Nav/.test(l)).length, 'monitor lines');

// ---- 3. hidden memory ---------------------------------------------------------------------------
if (hiddenSeconds > 0) {
  await sleep(Math.max(0, hiddenAt + hiddenSeconds * 1000 - Date.now()));
  const hidden = { program: memory(program.child.pid), bare: memory(bare.pid) };
  const mib = (x) => `${x.toFixed(1)} MiB`;
  console.log('memory %d s after hiding (2 s after shown in brackets)', hiddenSeconds);
  console.log('  total PSS       program %s (%s)   baseline %s (%s)   ratio %s   hidden/shown program %s, baseline %s',
    mib(hidden.program.pss), mib(shownMemory.program.pss), mib(hidden.bare.pss), mib(shownMemory.bare.pss),
    (hidden.program.pss / hidden.bare.pss).toFixed(3), (hidden.program.pss / shownMemory.program.pss).toFixed(3),
    (hidden.bare.pss / shownMemory.bare.pss).toFixed(3));
  console.log('  anonymous       program %s (%s)   baseline %s (%s)   ratio %s',
    mib(hidden.program.anon), mib(shownMemory.program.anon), mib(hidden.bare.anon), mib(shownMemory.bare.anon),
    (hidden.program.anon / hidden.bare.anon).toFixed(3));
  console.log('  PSS by process  program: %s; baseline: %s', hidden.program.parts, hidden.bare.parts);
}

bare.kill();
await program.stop();
await proxy?.close();
await probeServer.close();
await updateServer.close();
