// Call round trip from the page, in the program and in the bare baseline, driven through
// WebKitWebDriver. Needs the desktop of tests/harness/desktop-session.sh.
//
//   node bench/ipc.mjs --real build/vornhub --bare build/bench/bare_view [--rounds 10]
//                      [--samples 40] [--batch 20] [--window-ms 5] [--json out.json]
//                      [--compare other-build/vornhub]
//
// --compare runs another build of the program (say, of the commit before a change) beside the
// first, on a session bus of its own so the two do not hand over to each other, and times the
// same calls in it.
//
// Both binaries run at once (only one is busy at a time) and the series take turns in short
// rounds, so that whatever else the machine is doing meanwhile falls on every series alike.
//
// performance.now() has a 1 ms step in this WebKit, so a single call cannot be timed; every figure
// is a batch of sequential awaited calls, timed from a clock step, over its number of calls. Two
// kinds of batch, because one size does not suit both figures:
// - for the median, a batch runs until at least --window-ms have passed: its end is late by less
//   than one call, so the figure is good to a few per cent;
// - for the p99, a batch is --batch calls: a slow call then weighs the same wherever it falls.
//   Its end is read to the 1 ms step, which adds at most 1 ms / --batch.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { startProgram, waitFor } from '../tests/e2e/lib/program.mjs';

const MEDIAN_TARGET = 1.15; // greet in the program against the raw round trip (bench/README.md)
const P99_TARGET_MS = 1;

const { values: opts } = parseArgs({
  options: {
    real: { type: 'string', default: 'build/vornhub' },
    bare: { type: 'string', default: 'build/bench/bare_view' },
    rounds: { type: 'string', default: '10' },
    samples: { type: 'string', default: '40' },
    batch: { type: 'string', default: '20' },
    'window-ms': { type: 'string', default: '5' },
    warmup: { type: 'string', default: '500' },
    json: { type: 'string' },
    compare: { type: 'string' },
  },
});
const ROUNDS = Number(opts.rounds);
const SAMPLES = Number(opts.samples);
const BATCH = Number(opts.batch);
const WINDOW_MS = Number(opts['window-ms']);
const WARMUP = Number(opts.warmup);

// One binary under its own WebKitWebDriver, with fresh per-user directories; ready once its
// window is shown, which the interface asks for when its start-up calls are over.
async function launch(binary, browserName, env = {}) {
  const program = await startProgram({ binary: resolve(binary), browserName, env });
  try {
    await program.driver.manage().setTimeouts({ script: 120000 });
    await waitFor(
      () => program.driver.executeScript("return document.visibilityState === 'visible'"),
      { timeout: 20000, what: `${binary} to show its window` },
    );
    return program;
  } catch (e) {
    const output = program.output();
    await program.stop();
    throw new Error(`${binary}: ${e.message}\n${output.slice(-2000)}`);
  }
}

// Runs in the page: the warm-up calls, then `samples` batches, each either of `batch` calls or,
// when `batch` is 0, as many calls as fit in `windowMs`. Answers the per-call figure of each batch
// and how many single calls took 2 ms or more, which the clock can still see.
const MEASURE = `
const [mode, cmd, args, samples, batch, windowMs, warmup] = arguments;
const done = arguments[arguments.length - 1];
const call =
  mode === 'raw'
    ? () => window.webkit.messageHandlers.vorn.postMessage('{"cmd":"raw"}')
    : () => window.__VORN_IPC__.invoke(cmd, args);
(async () => {
  let answer;
  for (let i = 0; i < warmup; i++) answer = await call();
  const perCall = [];
  let calls = 0;
  let slow = 0; // calls that ended 2 ms or more after the one before
  for (let s = 0; s < samples; s++) {
    const before = performance.now();
    let start;
    while ((start = performance.now()) === before) {}
    let n = 0;
    let end = start;
    do {
      await call();
      n++;
      const now = performance.now();
      if (now - end >= 2) slow++;
      end = now;
    } while (batch > 0 ? n < batch : end - start < windowMs);
    perCall.push((end - start) / n);
    calls += n;
  }
  done({ answer, perCall, calls, slow });
})().catch((e) => done({ error: String(e && e.message !== undefined ? e.message : e) }));
`;

// Runs in the page: spins for `ms` and counts how often, and for how long, the thread was kept
// off the CPU for 2 ms or more. No calls are made, so this is the machine's own share of any tail.
const SPIN = `
const [ms] = arguments;
const done = arguments[arguments.length - 1];
const start = performance.now();
let last = start;
let gaps = 0;
let lostMs = 0;
for (let now = start; now - start < ms; now = performance.now()) {
  if (now - last >= 2) {
    gaps++;
    lostMs += now - last;
  }
  last = now;
}
done({ gaps, lostMs });
`;
const SPIN_MS = 200;

function quantile(sorted, q) {
  const pos = (sorted.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - lo);
}

async function inPage(series, { samples = 0, batch = 0, warmup = 0 }) {
  const r = await series.program.driver.executeAsyncScript(
    MEASURE, series.mode, series.cmd, series.args, samples, batch, WINDOW_MS, warmup);
  if (r.error) throw new Error(`${series.label}: ${r.error}`);
  return r;
}

function summarize(series) {
  const windowed = [...series.windowed].sort((a, b) => a - b);
  const fixed = [...series.fixed].sort((a, b) => a - b);
  return {
    label: series.label,
    answer: series.answer,
    medianMs: quantile(windowed, 0.5),
    p99Ms: quantile(fixed, 0.99),
    maxMs: fixed[fixed.length - 1],
    fixedMedianMs: quantile(fixed, 0.5),
    calls: series.calls,
    slowCalls: series.slow,
  };
}

// A session bus of its own for the compared build.
async function privateBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    daemon.stdout.once('data', (d) => resolve(String(d).trim().split('\n')[0]));
    daemon.once('exit', () => reject(new Error('dbus-daemon ended')));
  });
  return { address, stop: () => daemon.kill() };
}

const programs = [];
let bus;
try {
  const real = await launch(opts.real, 'vornhub');
  programs.push(real);
  const bare = await launch(opts.bare, 'vornhub-bare');
  programs.push(bare);
  let other;
  if (opts.compare) {
    bus = await privateBus();
    other = await launch(opts.compare, 'vornhub', { DBUS_SESSION_BUS_ADDRESS: bus.address });
    programs.push(other);
  }
  const greetArgs = { name: 'bench' };
  const series = {
    greet: { label: 'program: greet', program: real, mode: 'invoke', cmd: 'greet', args: greetArgs },
    raw: { label: 'bare: raw message', program: bare, mode: 'raw' },
    // The same call through the baseline's minimal bridge and handler: the least a call costs.
    bareGreet: {
      label: 'bare: greet, minimal handler',
      program: bare,
      mode: 'invoke',
      cmd: 'greet',
      args: greetArgs,
    },
    // A reply that is an object rather than a text.
    size: { label: 'program: window size', program: real, mode: 'invoke', cmd: 'plugin:window|inner_size', args: {} },
  };
  if (other) {
    series.otherGreet = { label: 'compared: greet', program: other, mode: 'invoke', cmd: 'greet', args: greetArgs };
    series.otherSize = { label: 'compared: window size', program: other, mode: 'invoke', cmd: 'plugin:window|inner_size', args: {} };
  }
  for (const s of Object.values(series)) {
    s.answer = (await inPage(s, { warmup: WARMUP })).answer;
    s.windowed = [];
    s.fixed = [];
    s.calls = 0;
    s.slow = 0;
  }
  if (series.greet.answer !== 'Hello, bench!') {
    throw new Error(`greet answered ${JSON.stringify(series.greet.answer)}`);
  }
  const stalls = { gaps: 0, lostMs: 0, spunMs: 0 };
  for (let round = 0; round < ROUNDS; round++) {
    for (const s of Object.values(series)) {
      for (const [kind, batch] of [['windowed', 0], ['fixed', BATCH]]) {
        const r = await inPage(s, { samples: SAMPLES, batch });
        s[kind].push(...r.perCall);
        s.calls += r.calls;
        s.slow += r.slow;
      }
    }
    const spin = await bare.driver.executeAsyncScript(SPIN, SPIN_MS);
    stalls.gaps += spin.gaps;
    stalls.lostMs += spin.lostMs;
    stalls.spunMs += SPIN_MS;
  }

  const results = Object.fromEntries(Object.entries(series).map(([k, s]) => [k, summarize(s)]));
  results.ratio = results.greet.medianMs / results.raw.medianMs;
  if (other) {
    results.compared = {
      binary: resolve(opts.compare),
      greetRatio: results.greet.medianMs / results.otherGreet.medianMs,
      sizeRatio: results.size.medianMs / results.otherSize.medianMs,
    };
  }
  results.targets = { medianRatio: MEDIAN_TARGET, p99Ms: P99_TARGET_MS };
  results.stalls = {
    perSecond: (stalls.gaps * 1000) / stalls.spunMs,
    lostPercent: (100 * stalls.lostMs) / stalls.spunMs,
  };
  results.settings = {
    rounds: ROUNDS,
    samples: SAMPLES,
    batch: BATCH,
    windowMs: WINDOW_MS,
    warmup: WARMUP,
  };

  const row = (r) =>
    `${r.label.padEnd(32)}${r.medianMs.toFixed(3).padStart(10)}${r.p99Ms.toFixed(3).padStart(10)}` +
    `${r.maxMs.toFixed(3).padStart(10)}` +
    `${`${r.slowCalls}/${r.calls}`.padStart(14)}${((100 * r.slowCalls) / r.calls).toFixed(2).padStart(7)}%`;
  console.log(
    `call round trip, ms per call: median of ${ROUNDS * SAMPLES} batches of >= ${WINDOW_MS} ms; ` +
      `p99 and max of ${ROUNDS * SAMPLES} batches of ${BATCH} calls`,
  );
  console.log(
    `${''.padEnd(32)}${'median'.padStart(10)}${'p99'.padStart(10)}${'max'.padStart(10)}` +
      `${'calls >= 2 ms'.padStart(22)}`,
  );
  for (const k of Object.keys(series)) console.log(row(results[k]));
  console.log(
    `greet/raw median ${results.ratio.toFixed(3)}x (target <= ${MEDIAN_TARGET}x); ` +
      `greet p99 ${results.greet.p99Ms.toFixed(3)} ms (target < ${P99_TARGET_MS} ms)`,
  );
  console.log(
    `without any calls, the page's thread was held off the CPU for >= 2 ms ` +
      `${results.stalls.perSecond.toFixed(1)} times a second ` +
      `(${results.stalls.lostPercent.toFixed(1)}% of the time): the machine's share of the tail`,
  );
  if (other) {
    console.log(
      `against ${results.compared.binary}: greet ${results.compared.greetRatio.toFixed(3)}x, ` +
        `window size ${results.compared.sizeRatio.toFixed(3)}x (medians, this build / compared)`,
    );
  }
  if (opts.json) writeFileSync(opts.json, JSON.stringify(results, null, 1));
} finally {
  for (const p of programs) await p.stop();
  bus?.stop();
}
