#!/usr/bin/python3
"""The window shown again after a long hide, against the bare baseline's start-up to window.

Needs a display and a session bus (run it inside tests/harness/desktop-session.sh).
  * long hide: the program runs with a short VORNHUB_PAGE_END_AFTER_HIDDEN, so each hide ends
    its page process as a hide of minutes does; each round hides the window (a close request),
    waits until the page process is gone, then times a second start (the show request) to the
    X MapNotify of the window. The window maps only once the new page says it is ready, so this
    covers the hand-off, the page process's start, the page's load and its first calls;
  * short hide: the same with the page process still alive (the default delay);
  * baseline: bare_view's start-up, exec to MapNotify, with fresh per-user directories.
Medians of --runs each.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup import MapWatcher, fresh_env, process_tree, run_once, stop  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CLOSE_WINDOW = os.path.join(HERE, "..", "tests", "e2e", "lib", "close_window.py")


def page_processes(pid):
    out = []
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().strip() == "WebKitWebProces":
                    out.append(p)
        except OSError:
            pass
    return out


def window_of(pid):
    out = subprocess.run(
        ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^VORN Hub"],
        capture_output=True, text=True,
    ).stdout.split()
    return out[0] if out else None


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.02)


def reshow_series(watcher, binary, runs, end_after, long_hide):
    root = tempfile.mkdtemp(prefix="vornhub-bench-")
    env = fresh_env(root)
    env["VORNHUB_PAGE_END_AFTER_HIDDEN"] = str(end_after)
    log = open(os.path.join(root, "program.log"), "ab")
    watcher.drain()
    start = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=log, stderr=log, cwd=root)
    times = []
    tree = []
    try:
        watcher.wait_mapped(proc.pid, start + 60, proc)
        time.sleep(2)
        for _ in range(runs):
            wait_until(lambda: window_of(proc.pid), 10, "the window")
            subprocess.run(["/usr/bin/python3", CLOSE_WINDOW, window_of(proc.pid)], check=True)
            wait_until(lambda: window_of(proc.pid) is None, 10, "the window to hide")
            if long_hide:
                wait_until(lambda: not page_processes(proc.pid), end_after + 30, "the page to end")
            time.sleep(0.5)
            if not long_hide and not page_processes(proc.pid):
                raise RuntimeError("the page process ended during a short hide")
            watcher.drain()
            t0 = time.monotonic()
            second = subprocess.run([binary], env=env, stdout=log, stderr=log, cwd=root)
            if second.returncode != 0:
                raise RuntimeError(f"the second start ended with {second.returncode}")
            times.append(watcher.wait_mapped(proc.pid, t0 + 30, proc) - t0)
            time.sleep(1)
        tree = process_tree(proc.pid)
    finally:
        if proc.poll() is None:
            tree = process_tree(proc.pid)
        stop(proc, tree)
        log.close()
        shutil.rmtree(root, ignore_errors=True)
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--real", default=os.path.join(HERE, "..", "build", "vornhub"))
    parser.add_argument("--bare", default=os.path.join(HERE, "..", "build", "bench", "bare_view"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--end-after", type=float, default=1.0,
                        help="the program's hidden delay in the long-hide series, seconds")
    args = parser.parse_args()
    args.real, args.bare = os.path.abspath(args.real), os.path.abspath(args.bare)
    watcher = MapWatcher()
    logdir = tempfile.mkdtemp(prefix="vornhub-bench-logs-")
    try:
        bare = [run_once(watcher, args.bare, 0, 60, logdir, "bare")["seconds"] for _ in range(args.runs)]
    finally:
        shutil.rmtree(logdir, ignore_errors=True)
    long = reshow_series(watcher, args.real, args.runs, args.end_after, True)
    short = reshow_series(watcher, args.real, args.runs, 600, False)
    ms = lambda xs: f"{statistics.median(xs) * 1000:.0f} ms ({min(xs) * 1000:.0f}-{max(xs) * 1000:.0f})"
    ratio = statistics.median(long) / statistics.median(bare)
    print(f"show request to window mapped, page process ended (long hide): {ms(long)}")
    print(f"show request to window mapped, page process alive (short hide): {ms(short)}")
    print(f"bare_view start-up to window:                                {ms(bare)}")
    print(f"long hide / baseline start-up: {ratio:.3f}x   target <= 1x {'met' if ratio <= 1 else 'NOT met'}")


if __name__ == "__main__":
    main()
