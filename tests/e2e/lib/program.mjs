// Starts the real program under WebKitWebDriver in a private set of per-user directories and
// drives its own web view. Needs the desktop of tests/harness/desktop-session.sh (DISPLAY and a
// session bus).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, readFileSync, readdirSync, readlinkSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { constants, tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

export const BINARY = process.env.VORNHUB_BINARY;
export const IDENTIFIER = 'com.vornpos.hub';
export const TITLE =
  'VORN Hub — Review and manage your VORN system apps and data  •  v0.1.0';

const needBinary = (binary) => {
  if (!binary) throw new Error('VORNHUB_BINARY must name the program under test');
  return binary;
};

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Started by the driver in the program's place, so that the test learns how the program ended.
const EXIT_WRAPPER = join(dirname(fileURLToPath(import.meta.url)), 'exit_status.sh');

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

export async function waitFor(check, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// Fresh per-user directories for one program run.
export function makeUserDirs() {
  const root = mkdtempSync(join(tmpdir(), 'vornhub-e2e-'));
  const dirs = {
    root,
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_STATE_HOME: join(root, 'state'),
    XDG_CACHE_HOME: join(root, 'cache'),
  };
  for (const [k, v] of Object.entries(dirs)) if (k !== 'root') mkdirSync(v, { recursive: true });
  dirs.appData = join(dirs.XDG_DATA_HOME, IDENTIFIER);
  dirs.logFile = join(dirs.appData, 'vornhub.log');
  return dirs;
}

// Launches the program (or another WebKit binary driven the same way, such as the benchmarks'
// baseline) through WebKitWebDriver. Returns the driver and helpers. `stop()` fails unless the
// program ended with status 0 and printed no sanitizer report; another binary's status is only
// read (`exitStatus()`), and `stop({ status })` names another status a test expects (null: any).
export async function startProgram({
  args = [],
  env = {},
  dirs = makeUserDirs(),
  binary = BINARY,
  browserName = 'vornhub',
} = {}) {
  needBinary(binary);
  const { root, appData, logFile, ...xdg } = dirs;
  const exitDir = mkdtempSync(join(tmpdir(), 'vornhub-exit-'));
  const exitFile = join(exitDir, 'status');
  const driverEnv = {
    ...process.env,
    ...xdg,
    ...env,
    VORNHUB_WRAPPED_PROGRAM: binary,
    VORNHUB_EXIT_FILE: exitFile,
  };
  const { driverProcess, port, output } = await startDriver(driverEnv);
  const capabilities = {
    browserName,
    'webkitgtk:browserOptions': { binary: EXIT_WRAPPER, args: ['--automation', ...args] },
  };
  const driver = await withTimeout(
    new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build(),
    20000,
    'session creation',
  );
  const outputClosed = new Promise((resolve) => driverProcess.on('close', resolve));
  const expected = browserName === 'vornhub' ? 0 : null;
  const program = {
    driver,
    dirs,
    output,
    pid: () => programPid(driverProcess.pid, basename(binary)),
    // How the program ended (128 + the signal's number for a signal), or null while it runs.
    exitStatus: () => readExitStatus(exitFile),
    invoke: (cmd, cmdArgs = {}) => invoke(driver, cmd, cmdArgs),
    invokeText: (cmd, cmdArgs = {}) => invokeText(driver, cmd, cmdArgs),
    log: () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : ''),
    // keepDirs leaves the per-user directories for a restart of the program in them. Fails when
    // the program printed a sanitizer report or ended with another status than `status`.
    async stop({ keepDirs = false, status = expected } = {}) {
      const pid = program.pid();
      // The program ends on its own exit path (where the sanitizer build checks for leaks)
      // before the driver, which would kill it, is told to quit. The next program in this
      // session must not find this one still holding the instance.
      if (pid) {
        process.kill(pid, 'SIGTERM');
        await waitFor(() => !isAlive(pid), { timeout: 60000, what: `process ${pid} to end` });
      }
      const ended = await waitFor(() => program.exitStatus() !== null, {
        timeout: 10000,
        what: "the program's exit status",
      }).then(program.exitStatus, () => null);
      await withTimeout(driver.quit(), 10000, 'the driver to quit').catch(() => {});
      driverProcess.kill();
      // The program wrote its standard error into the driver's: read to the end.
      await withTimeout(outputClosed, 10000, "the driver's output to close").catch(() => {});
      // The web process may still be writing its caches for a moment after the program ended.
      if (!keepDirs) rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      rmSync(exitDir, { recursive: true, force: true });
      assertNoSanitizerReport(output());
      if (status !== null) assertExitStatus(ended, status, output());
    },
  };
  return program;
}

function readExitStatus(file) {
  try {
    return Number(readFileSync(file, 'utf8').trim());
  } catch {
    return null;
  }
}

// `ended`: the status (128 + n for signal n), or null when the program's end was never seen.
export function assertExitStatus(ended, status, text, who = 'the program') {
  if (ended === status) return;
  const how =
    ended === null ? 'was not seen to end' : ended > 128 ? `was ended by signal ${ended - 128} (status ${ended})` : `ended with status ${ended}`;
  throw new Error(`${who} ${how}, not with status ${status}:\n${text.slice(-4000)}`);
}

// WebKitWebDriver on a port the system just reported free. Another entry's driver may take the
// port in between: ours then ends at once ("Unable to listen"), and the answer on the port is
// not ours, so a port counts only while our own driver holds the listening socket.
async function startDriver(env) {
  for (let attempt = 1; ; ++attempt) {
    const port = await freePort();
    const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    driverProcess.stdout.on('data', (d) => (output += d));
    driverProcess.stderr.on('data', (d) => (output += d));
    const ended = () => driverProcess.exitCode !== null || driverProcess.signalCode !== null;
    await waitFor(
      async () =>
        ended() ||
        (listensOn(driverProcess.pid, port) &&
          (await fetch(`http://127.0.0.1:${port}/status`)
            .then((r) => r.ok)
            .catch(() => false))),
      { what: 'WebKitWebDriver' },
    );
    if (!ended()) return { driverProcess, port, output: () => output };
    if (attempt === 5) throw new Error(`WebKitWebDriver did not start: ${output}`);
  }
}

// True when process `pid` holds a socket listening on TCP `port` (IPv4).
function listensOn(pid, port) {
  const LISTEN = '0A';
  const inodes = readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .map((l) => l.trim().split(/\s+/))
    .filter((f) => f.length > 9 && f[3] === LISTEN && parseInt(f[1].split(':')[1], 16) === port)
    .map((f) => `socket:[${f[9]}]`);
  if (!inodes.length) return false;
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        return inodes.includes(readlinkSync(`/proc/${pid}/fd/${fd}`));
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

// What the sanitizer build prints on an address fault, undefined behaviour, a leak, or a
// sanitizer that could not do its work.
const SANITIZER_REPORT = /==\d+==ERROR: \w+Sanitizer|==\d+==\w+Sanitizer has encountered|runtime error: |SUMMARY: \w+Sanitizer/;

export function assertNoSanitizerReport(text, who = 'the program') {
  const found = SANITIZER_REPORT.exec(text);
  if (found) throw new Error(`${who} printed a sanitizer report:\n${text.slice(Math.max(0, found.index - 500))}`);
}

// An ended process its parent has not reaped yet (a zombie) counts as ended.
function isAlive(pid) {
  try {
    return !/^\d+ \(.*\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// Starts the program directly (no WebDriver), capturing its standard output and error. `stop()`
// fails unless the program ended with `status` (0 unless named; null: any) and printed no
// sanitizer report, whether the program had ended already or ends on its SIGTERM.
export function launchProgram({ args = [], env = {}, dirs = makeUserDirs() } = {}) {
  const { root, appData, logFile, ...xdg } = dirs;
  const child = spawn(needBinary(BINARY), args, { env: { ...process.env, ...xdg, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const outputClosed = new Promise((resolve) => child.on('close', resolve));
  return {
    child,
    dirs,
    exited,
    output: () => output,
    log: () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : ''),
    running: () => child.exitCode === null && child.signalCode === null,
    async stop({ status = 0 } = {}) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const { code, signal } = await exited;
      // Programs it started may hold its output open a moment longer.
      await withTimeout(outputClosed, 10000, 'its output to close').catch(() => {});
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      assertNoSanitizerReport(output);
      if (status !== null) assertExitStatus(signal ? 128 + constants.signals[signal] : code, status, output);
    },
  };
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// The program runs under the exit-status wrapper, the driver's child.
function programPid(driverPid, name) {
  const [wrapper] = childPids(driverPid);
  // The kernel keeps 15 characters of a process name.
  return wrapper ? (childPids(wrapper, name.slice(0, 15))[0] ?? null) : null;
}

function childPids(parent, name) {
  try {
    const out = execFileSync('pgrep', ['-P', String(parent), ...(name ? ['-x', name] : [])], { encoding: 'utf8' });
    return out.trim().split('\n').map(Number).filter(Boolean);
  } catch {
    return [];
  }
}

// Calls through the page's bridge; resolves to {ok, value} or {ok: false, error}.
export function invoke(driver, cmd, args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__VORN_IPC__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }),
       (e) => done({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));`,
    cmd,
    args,
  );
}

// Calls through the page's bridge and writes the result as JSON in the page itself, so the text
// shows the order of object keys the page sees.
export async function invokeText(driver, cmd, args) {
  const result = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__VORN_IPC__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, text: JSON.stringify(value) }),
       (e) => done({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));`,
    cmd,
    args,
  );
  if (!result.ok) throw new Error(result.error);
  return result.text;
}

// X11 ids of the program's visible windows with this title.
export function visibleWindows(title = TITLE) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${escapeRegex(title)}$`], {
      encoding: 'utf8',
    })
      .trim()
      .split('\n')
      .filter(Boolean);
  } catch {
    return [];
  }
}

// A round trip through the main loop of the program that owns X11 window `id`: whatever it did
// with its windows for the events before has reached the X server when this returns.
export function pingWindow(id) {
  execFileSync('/usr/bin/python3', [join(dirname(fileURLToPath(import.meta.url)), 'ping_window.py'), id]);
}

const escapeRegex = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
