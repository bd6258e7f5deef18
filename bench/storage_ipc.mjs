// The window while the storage chain works, and the settings round trip, in the real program on a
// private keyring. Needs the desktop of tests/harness/desktop-session.sh.
//
//   node bench/storage_ipc.mjs [--binary build/vornhub] [--calls 200] [--batch 20] [--rounds 3]
//
// 1. greet p95 while idle and while db_open derives its key on the storage worker (db_open is
//    started without waiting for it; the calls run until it has answered), the two series
//    taking turns over --rounds rounds, so that the machine's load falls on both alike.
// 2. After the open: the median per-call time of batches of sequential settings_get, settings_set
//    and greet calls, one batch of each in turn. performance.now() has a 1 ms step here, hence
//    batches.
import { parseArgs } from 'node:util';
import { resolve } from 'node:path';
import { startProgram, waitFor } from '../tests/e2e/lib/program.mjs';
import { startKeyring } from '../tests/e2e/lib/keyring.mjs';

const { values: opts } = parseArgs({
  options: {
    binary: { type: 'string', default: 'build/vornhub' },
    calls: { type: 'string', default: '200' },
    batch: { type: 'string', default: '20' },
    rounds: { type: 'string', default: '3' },
  },
});
const ROUNDS = Number(opts.rounds);
const CALLS = Number(opts.calls);
const BATCH = Number(opts.batch);

const keyring = await startKeyring('user');
const program = await startProgram({ binary: resolve(opts.binary), env: keyring.env });
try {
  const { driver } = program;
  await driver.manage().setTimeouts({ script: 300000 });
  await waitFor(() => driver.executeScript("return document.visibilityState === 'visible'"), {
    timeout: 30000,
    what: 'the window',
  });
  // Per-call greet times in ms; with `during`, db_open runs meanwhile and the loop goes on until
  // it has answered (at least `calls` calls).
  const greetTimes = (during) =>
    driver.executeAsyncScript(
      `const [calls, during, done] = arguments;
       const ipc = window.__VORN_IPC__;
       (async () => {
         let opened = !during, error = null;
         if (during) ipc.invoke('db_open', {}).then(() => (opened = true), (e) => { opened = true; error = String(e.message ?? e); });
         const times = [];
         while (times.length < calls || !opened) {
           const t0 = performance.now();
           await ipc.invoke('greet', { name: 'bench' });
           times.push(performance.now() - t0);
         }
         done({ times, error });
       })();`,
      CALLS,
      during,
    );
  const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
  await greetTimes(false); // warm-up: the first calls after the page shows are slow
  const idle = { times: [] };
  const busy = { times: [] };
  for (let round = 0; round < ROUNDS; round++) {
    idle.times.push(...(await greetTimes(false)).times);
    const during = await greetTimes(true);
    if (during.error) throw new Error(`db_open failed: ${during.error}`);
    busy.times.push(...during.times);
  }

  // Median per-call time of each command, one batch of each in turn.
  const series = [
    ['greet', { name: 'bench' }],
    ['settings_get', { settKey: 'ui.language' }],
    ['settings_set', { settKey: 'ui.language', settVal: '"sl"' }],
  ];
  const [greet, get, set] = await driver.executeAsyncScript(
    `const [series, batches, batch, done] = arguments;
     const ipc = window.__VORN_IPC__;
     (async () => {
       const out = series.map(() => []);
       for (let b = 0; b < batches; b++) {
         for (const [k, [cmd, args]] of series.entries()) {
           const t0 = performance.now();
           for (let i = 0; i < batch; i++) await ipc.invoke(cmd, args);
           out[k].push((performance.now() - t0) / batch);
         }
       }
       done(out.map((xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)]));
     })();`,
    series,
    Math.max(5, Math.floor(CALLS / BATCH)),
    BATCH,
  );

  const row = (name, v, base) => console.log(`${name.padEnd(44)} ${v.toFixed(3).padStart(9)} ms ${(v / base).toFixed(2).padStart(7)}×`);
  console.log(`greet while idle: ${idle.times.length} calls; while db_open ran: ${busy.times.length} calls (${ROUNDS} rounds, taking turns)`);
  row('greet p95, idle (1 ms clock step)', p95(idle.times), Math.max(p95(idle.times), 1));
  row('greet p95, during db_open', p95(busy.times), Math.max(p95(idle.times), 1));
  row('greet, median per call', greet, greet);
  row('settings_get, median per call', get, greet);
  row('settings_set, median per call', set, greet);
} finally {
  await program.stop();
  await keyring.stop();
}
