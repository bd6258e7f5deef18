// What the managed-application tests share: an installed VORN POS in the private /opt of the test
// desktop, and a workspace whose fixture installer leaves a marker named after itself when run.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeTestCa } from './tls.mjs';

export const POS_MANIFEST = '/VORNPOS/.latest.json';

export function installPos(versionLabel = '3.7.2', versionNumber = versionLabel) {
  const dir = '/opt/vornpos/VORNPOS/META-INF/AIR';
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'application.xml'),
    `<?xml version="1.0" encoding="utf-8"?>\n<application xmlns="http://ns.example/air/3.1">\n` +
    `  <versionNumber>${versionNumber}</versionNumber>\n  <versionLabel>${versionLabel}</versionLabel>\n</application>\n`);
}

export function appsWorkspace(prefix) {
  if (process.env.VORNHUB_PRIVATE_OPT !== '1') throw new Error('needs the private /opt of tests/harness/desktop-session.sh');
  const work = mkdtempSync(join(tmpdir(), prefix));
  const markers = join(work, 'markers');
  const programTmp = join(work, 'tmp');
  mkdirSync(markers);
  mkdirSync(programTmp);
  return {
    ca: makeTestCa(),
    work,
    markers,
    programTmp,
    downloads: join(programTmp, `vornhub-${process.getuid()}`),
    // It also leaves its environment beside the marker.
    installer: Buffer.from(`#!/bin/sh\nenv > "${markers}/$(basename "$0").env"\necho "$0" > "${markers}/$(basename "$0")"\n`),
  };
}
