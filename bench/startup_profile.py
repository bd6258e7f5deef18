#!/usr/bin/python3
"""Where the UI process's start-up goes, program against the bare view, in counts that do not move
with the machine's load: instructions until the window shows (callgrind) and the shared libraries
the UI process maps at that moment.

Needs a display and a session bus (run it inside tests/harness/desktop-session.sh). Each binary is
started with fresh per-user directories, as in startup.py:
  * natively, to list the shared libraries it maps once its window is shown, and 2 s later (the
    moment startup.py counts them, when the first probe and update check have run);
  * under callgrind, whose profile is dumped the moment the window is mapped (callgrind_control),
    so its total is the instructions of every thread of the UI process from exec to the window.
The profiles stay in --out for callgrind_annotate.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup import MapWatcher, fresh_env, process_tree, stop  # noqa: E402


def libraries(pid):
    libs = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split(maxsplit=5)
            path = fields[5].strip() if len(fields) == 6 else ""
            if ".so" in os.path.basename(path) and "/valgrind/" not in path:
                libs.add(path)
    return libs


def start(binary, env, root, log, wrapper=()):
    return subprocess.Popen([*wrapper, binary], env=env, stdout=log, stderr=log, cwd=root)


def native_run(watcher, binary, timeout, logdir, label):
    root = tempfile.mkdtemp(prefix="vornhub-profile-")
    try:
        env = fresh_env(root)
        with open(os.path.join(logdir, f"{label}.native.log"), "ab") as log:
            watcher.drain()
            proc = start(binary, env, root, log)
            try:
                watcher.wait_mapped(proc.pid, time.monotonic() + timeout, proc)
                shown = libraries(proc.pid)
                time.sleep(2.0)
                return shown, libraries(proc.pid)
            finally:
                stop(proc, process_tree(proc.pid))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def callgrind_run(watcher, binary, timeout, logdir, out, label, after=0.0, options=()):
    """The instructions until the window shows (and `after` seconds more) and the dump's path."""
    root = tempfile.mkdtemp(prefix="vornhub-profile-")
    try:
        env = fresh_env(root)
        base = os.path.join(out, f"callgrind.{label}")
        wrapper = (
            "valgrind",
            "--tool=callgrind",
            f"--callgrind-out-file={base}.%p",
            "--separate-threads=no",
            # The web engine's JavaScriptCore generates code at run time: keep up with it.
            "--smc-check=all-non-file",
            *options,
        )
        with open(os.path.join(logdir, f"{label}.callgrind.log"), "ab") as log:
            watcher.drain()
            proc = start(binary, env, root, log, wrapper)
            try:
                watcher.wait_mapped(proc.pid, time.monotonic() + timeout, proc)
                time.sleep(after)
                subprocess.run(
                    ["callgrind_control", "--dump=shown", str(proc.pid)],
                    check=True,
                    stdout=subprocess.DEVNULL,
                )
            finally:
                stop(proc, process_tree(proc.pid))
        # Valgrind runs the program in its own process: the dump carries the pid started here.
        path = f"{base}.{proc.pid}.1"
        if not os.path.exists(path):
            raise RuntimeError(f"{label}: callgrind wrote no dump at the window's showing")
        with open(path) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1]), path
        raise RuntimeError(f"{label}: no total in {path}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--real", default=os.path.join(here, "..", "build", "vornhub"))
    parser.add_argument("--bare", default=os.path.join(here, "..", "build", "bench", "bare_view"))
    parser.add_argument("--runs", type=int, default=1, help="callgrind runs of each binary")
    parser.add_argument("--timeout", type=float, default=240.0, help="seconds under callgrind")
    parser.add_argument("--out", default=tempfile.gettempdir(), help="where the profiles stay")
    parser.add_argument("--list", action="store_true", help="print the libraries only the program maps")
    args = parser.parse_args()
    if "DISPLAY" not in os.environ:
        sys.exit("startup_profile.py: no DISPLAY; run it inside tests/harness/desktop-session.sh")
    os.makedirs(args.out, exist_ok=True)
    binaries = {"real": os.path.abspath(args.real), "bare": os.path.abspath(args.bare)}
    watcher = MapWatcher()
    logdir = tempfile.mkdtemp(prefix="vornhub-profile-logs-")
    try:
        libs = {label: native_run(watcher, b, 20.0, logdir, label) for label, b in binaries.items()}
        counts = {label: [] for label in binaries}
        paths = {}
        for _ in range(args.runs):
            for label, binary in binaries.items():
                total, paths[label] = callgrind_run(
                    watcher, binary, args.timeout, logdir, args.out, label
                )
                counts[label].append(total)
                print(f"{label}: {total:,} instructions until shown ({paths[label]})", flush=True)
    except RuntimeError as e:
        sys.exit(f"startup_profile.py: {e} (logs in {logdir})")
    shutil.rmtree(logdir, ignore_errors=True)

    real, bare = min(counts["real"]), min(counts["bare"])
    print()
    print(f"{'':6}{'instructions until shown':>28}{'libraries at shown':>20}{'2 s later':>12}")
    for label, n in (("real", real), ("bare", bare)):
        print(f"{label:6}{n:>28,}{len(libs[label][0]):>20}{len(libs[label][1]):>12}")
    at_shown = len(libs["real"][0]) - len(libs["bare"][0])
    later = len(libs["real"][1]) - len(libs["bare"][1])
    print(f"{'ratio':6}{real / bare:>27.3f}x{at_shown:>+20}{later:>+12}")
    if args.list:
        for when, i in (("when shown", 0), ("2 s later", 1)):
            print(f"\nmapped by the program only, {when}:")
            for path in sorted(libs["real"][i] - libs["bare"][i]):
                print(f"  {path}")


if __name__ == "__main__":
    main()
