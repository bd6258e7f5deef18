// The main window on a HiDPI till: with the desktop at 2x the page's 800x600 would need 1600x1200
// device pixels, more than a 1920x1080 or a 1280x1024 screen has. On a desktop of its own (Xvfb of
// that size, a window manager that frames the window, a panel that takes the bottom of the screen)
// the window stays inside the work area with its whole frame, and the page is zoomed to fit it:
// its bottom shown, no scroll bar, no text smaller than 11 device pixels. At 1x nothing changes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProgram, TITLE, waitFor } from './lib/program.mjs';

const LIB = join(dirname(fileURLToPath(import.meta.url)), 'lib');
const PANEL_PX = 48;

// An X server of the given size, with a window manager and a panel on it.
async function startDesktop(width, height) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const [number] = await once(xvfb.stdio[3], 'data');
  const env = { ...process.env, DISPLAY: `:${String(number).trim()}` };
  const x = (cmd, args) => execFileSync(cmd, args, { env, encoding: 'utf8' });
  const wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
  await waitFor(() => { try { return /window id/.test(x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])); } catch { return false; } }, { what: 'the window manager' });
  const panel = spawn('/usr/bin/python3', [join(LIB, 'panel.py'), String(PANEL_PX)], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  await once(panel.stdout, 'data');
  const workArea = () => {
    const m = x('xprop', ['-root', '_NET_WORKAREA']).match(/= (\d+), (\d+), (\d+), (\d+)/);
    return m && { x: +m[1], y: +m[2], width: +m[3], height: +m[4] };
  };
  await waitFor(() => workArea()?.height === height - PANEL_PX, { what: 'the panel to take its room' });
  return {
    env,
    x,
    workArea,
    async stop() {
      panel.stdin.end();
      for (const p of [panel, wm, xvfb]) p.kill();
    },
  };
}

const cases = [
  { width: 1920, height: 1080, scale: 2, shot: 'hidpi-1920x1080.png' },
  { width: 1280, height: 1024, scale: 2, shot: 'hidpi-1280x1024.png' },
  { width: 1280, height: 1024, scale: 1 },
];

for (const { width, height, scale, shot } of cases) {
  describe(`the window on ${width}x${height} at ${scale}x`, () => {
    let desktop;
    let program;
    let windowId;

    // The frame's place and size on the screen, in device pixels.
    // The client's own geometry and the frame extents the window manager announces for it.
    const frame = () => {
      const text = desktop.x('xwininfo', ['-id', windowId]);
      const n = (label) => Number(text.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
      const ext = desktop.x('xprop', ['-id', windowId, '_NET_FRAME_EXTENTS']).match(/= (\d+), (\d+), (\d+), (\d+)/);
      const [left, right, top, bottom] = ext ? ext.slice(1).map(Number) : [0, 0, 0, 0];
      return {
        x: n('Absolute upper-left X') - left,
        y: n('Absolute upper-left Y') - top,
        width: n('Width') + left + right,
        height: n('Height') + top + bottom,
      };
    };
    const inside = (f, a) => f.x >= a.x && f.y >= a.y && f.x + f.width <= a.x + a.width && f.y + f.height <= a.y + a.height;

    before(async () => {
      desktop = await startDesktop(width, height);
      program = await startProgram({ env: { DISPLAY: desktop.env.DISPLAY, GDK_SCALE: String(scale) } });
      windowId = await waitFor(() => {
        try {
          return desktop.x('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`]).trim().split('\n')[0];
        } catch {
          return false;
        }
      }, { timeout: 20000, what: 'the window to be shown' });
    });

    after(async () => {
      await program?.stop();
      await desktop?.stop();
    });

    test('the window with its frame inside the work area, the page whole and readable', async () => {
      const area = desktop.workArea();
      // The window manager frames the window first; the window then fits its frame in too.
      let seen;
      await waitFor(() => inside((seen = frame()), area), { timeout: 10000, what: `the frame inside ${JSON.stringify(area)}` })
        .catch((err) => { err.message += `; the frame was ${JSON.stringify(seen)}`; throw err; });
      const page = await program.driver.executeScript(`
        const root = document.documentElement;
        const bar = document.querySelector('.status-bar').getBoundingClientRect();
        const title = document.querySelector('.title-bar').getBoundingClientRect();
        let smallest = Infinity;
        for (const el of document.querySelectorAll('body *')) {
          const text = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
          if (text && el.getClientRects().length) smallest = Math.min(smallest, parseFloat(getComputedStyle(el).fontSize));
        }
        return { w: innerWidth, h: innerHeight, dpr: devicePixelRatio, sw: root.scrollWidth, sh: root.scrollHeight,
                 barBottom: bar.bottom, titleTop: title.top, smallest };`);
      // The page still has the room it was laid out for, all of it shown.
      assert.ok(page.w >= 800 && page.h >= 600, JSON.stringify(page));
      assert.ok(page.sw <= page.w && page.sh <= page.h, `no scroll bars: ${JSON.stringify(page)}`);
      // innerHeight is a whole number; the layout's bottom may lie a fraction below it.
      assert.ok(page.titleTop >= 0 && page.barBottom < page.h + 1, `title bar and status bar shown: ${JSON.stringify(page)}`);
      // Device pixels per CSS pixel, as drawn: the view's width on the screen over the page's.
      const client = Number(desktop.x('xwininfo', ['-id', windowId]).match(/Width:\s+(\d+)/)[1]);
      const drawn = client / page.w;
      assert.ok(page.smallest * drawn >= 11, `smallest text ${page.smallest} CSS px at ${drawn}`);
      if (scale === 1) {
        // At 1x the window is the page's own size, not zoomed.
        assert.deepEqual([client, page.w, page.h], [800, 800, 600]);
      } else {
        assert.ok(drawn < scale, `zoomed to fit: ${drawn} device pixels per CSS pixel`);
        // As large as fits: the frame reaches the work area's edge in one direction.
        const f = frame();
        const slack = Math.min(area.width - f.width, area.height - f.height);
        assert.ok(slack <= 2 * scale, `the frame ${JSON.stringify(f)} is as large as fits ${JSON.stringify(area)}`);
      }
      if (shot && process.env.VORNHUB_SCREENSHOT_DIR) {
        // The engine paints a resized view in pieces: the picture is taken once two in a row agree.
        const grab = () => execFileSync('import', ['-window', 'root', 'png:-'], { env: desktop.env });
        let last = grab();
        await waitFor(() => {
          const next = grab();
          const same = next.equals(last);
          last = next;
          return same;
        }, { interval: 250, what: 'the screen to settle' });
        writeFileSync(join(process.env.VORNHUB_SCREENSHOT_DIR, shot), last);
      }
    });
  });
}
