// Desktop entries in a test's own data directory that stand in for the desktop's default
// applications and record what they were asked to open.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// One for text files (the log) and one as the default web browser.
export function installRecorders(dirs) {
  const apps = join(dirs.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  const recorder = (name, mimeTypes) => {
    const script = join(dirs.root, `${name}.sh`);
    const marker = join(dirs.root, `${name}.txt`);
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${marker}'\n`);
    chmodSync(script, 0o755);
    writeFileSync(
      join(apps, `vornhub-test-${name}.desktop`),
      `[Desktop Entry]\nType=Application\nName=${name}\nExec=${script} %u\nMimeType=${mimeTypes.join(';')};\n`,
    );
    return { marker, lines: () => (existsSync(marker) ? readFileSync(marker, 'utf8').split('\n').filter(Boolean) : []) };
  };
  const files = recorder('files', ['text/plain', 'text/x-log']);
  const browser = recorder('browser', ['x-scheme-handler/http', 'x-scheme-handler/https']);
  writeFileSync(
    join(dirs.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\n' +
      'text/plain=vornhub-test-files.desktop\ntext/x-log=vornhub-test-files.desktop\n' +
      'x-scheme-handler/http=vornhub-test-browser.desktop\nx-scheme-handler/https=vornhub-test-browser.desktop\n',
  );
  return { files, browser };
}
