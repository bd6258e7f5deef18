// A test's view of the GNOME Shell it runs in: one connection to the shell through
// gnome_shell.py beside this file, which owns the portal name so that the shell answers it.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { TITLE } from '../../e2e/lib/program.mjs';

const HELPER = join(dirname(fileURLToPath(import.meta.url)), 'gnome_shell.py');

// ask(command) resolves to the helper's answer and fails on its error, except a click the
// program could not answer because it ended (`unanswered`: the caller checks that it ended);
// windows() lists the program's windows.
export function startShellClient() {
  const proc = spawn('/usr/bin/python3', [HELPER], { stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = [];
  const waiting = [];
  createInterface({ input: proc.stdout }).on('line', (line) => {
    const answer = JSON.parse(line);
    if (waiting.length) waiting.shift()(answer);
    else answers.push(answer);
  });
  const next = () => (answers.length ? Promise.resolve(answers.shift()) : new Promise((r) => waiting.push(r)));
  const ask = async (line) => {
    proc.stdin.write(`${line}\n`);
    const answer = await next();
    if (answer.error && !answer.unanswered) throw new Error(`${line}: ${answer.error}`);
    return answer;
  };
  return {
    ready: next(),
    ask,
    windows: async () => (await ask('windows')).windows.filter((w) => w.title === TITLE),
    stop: () => proc.kill(),
  };
}
