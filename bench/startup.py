#!/usr/bin/python3
"""Start-up time and memory of the program against the bare baseline.

Needs a display and a session bus (run it inside tests/harness/desktop-session.sh). Each run
starts one binary with fresh per-user directories and measures:
  * time: from just before exec to the MapNotify of a top-level window whose _NET_WM_PID is the
    started process (both binaries keep the window hidden until the page says it is ready);
  * memory: total PSS of the process and all its descendants (web and network processes),
    read from /proc/<pid>/smaps_rollup a fixed time after the window was mapped, and their
    anonymous memory, which unlike PSS does not change with what else runs on the machine.
Runs alternate between the two binaries so that drift on the machine hits both alike.

With --cold, the page cache is emptied before every run, as on a till's first start of the day:
"drop" drops the whole cache (root; what the figures are taken with, on a quiet machine),
"mapped" evicts only the files the runs so far have mapped (libraries, caches, fonts), which
leaves other programs' cache alone and so serves to check the script on a shared machine.
"""

import argparse
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay

TITLE_PREFIX = "VORN Hub"
TIME_TARGET = 1.05  # the targets of bench/README.md
COLD_TIME_TARGET = 1.08
MEMORY_TARGET = 1.03


def children_map():
    """Maps each pid to the pids whose parent it is."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses; the fields after its last ')' do not.
        ppid = int(stat[stat.rindex(")") + 2 :].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    return children


def mapped_files(pids):
    """The regular files the processes map."""
    files = set()
    for p in pids:
        try:
            with open(f"/proc/{p}/maps") as f:
                for line in f:
                    fields = line.split(maxsplit=5)
                    if len(fields) == 6 and fields[5].startswith("/"):
                        files.add(fields[5].rstrip("\n").removesuffix(" (deleted)"))
        except OSError:
            continue
    return files


def empty_page_cache(how, files):
    """Empties the page cache before a cold run: all of it, or the pages of `files`."""
    os.sync()
    if how == "drop":
        try:
            with open("/proc/sys/vm/drop_caches", "w") as f:
                f.write("3\n")
        except OSError as e:
            sys.exit(f"startup.py: cannot drop the page cache ({e}); run as root or use --cold mapped")
        return
    for path in files:
        try:
            fd = os.open(path, os.O_RDONLY)
        except OSError:
            continue
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def process_tree(pid):
    children = children_map()
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def memory_kib(pid):
    """PSS and anonymous memory of one process. Anonymous pages are the process's own, whatever else
    runs; file pages count less in PSS the more processes map them."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    fields[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        pass
    return fields.get("Pss", 0), fields.get("Anonymous", 0)


def mapped_libraries(pid):
    """Shared libraries a process maps: a count that does not depend on what else runs."""
    libs = set()
    try:
        with open(f"/proc/{pid}/maps") as f:
            for line in f:
                path = line.split(maxsplit=5)[5].strip() if len(line.split(maxsplit=5)) == 6 else ""
                if ".so" in os.path.basename(path):
                    libs.add(path)
    except OSError:
        pass
    return len(libs)


def foreign_web_processes(tree):
    """Web processes of other programs. Shared pages count less in our PSS while they run."""
    count = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in tree and comm(int(entry)) == "WebKitWebProces":
            count += alive(int(entry))
    return count


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_ms(pid):
    """CPU time the process's live threads have used so far, from the scheduler's own count."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0.0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e6


def fresh_env(root):
    env = dict(os.environ)
    for var, sub in (
        ("HOME", "home"),
        ("XDG_DATA_HOME", "data"),
        ("XDG_CONFIG_HOME", "config"),
        ("XDG_STATE_HOME", "state"),
        ("XDG_CACHE_HOME", "cache"),
    ):
        path = os.path.join(root, sub)
        os.makedirs(path)
        env[var] = path
    return env


class MapWatcher:
    """Hears every top-level window being mapped on the display."""

    def __init__(self):
        self.display = xdisplay.Display()
        self.pid_atom = self.display.intern_atom("_NET_WM_PID")
        self.name_atom = self.display.intern_atom("_NET_WM_NAME")
        self.display.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()

    def window_pid(self, window):
        try:
            prop = window.get_full_property(self.pid_atom, X.AnyPropertyType)
        except Exception:  # the window may be gone already
            return None
        return int(prop.value[0]) if prop and len(prop.value) else None

    def window_title(self, window):
        try:
            prop = window.get_full_property(self.name_atom, X.AnyPropertyType)
        except Exception:
            return ""
        value = prop.value if prop else b""
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)

    def drain(self):
        while self.display.pending_events():
            self.display.next_event()

    def wait_mapped(self, pid, deadline, proc):
        while True:
            while self.display.pending_events():
                event = self.display.next_event()
                if event.type != X.MapNotify or event.override:
                    continue
                # The pid picks the process; the title skips any other window it might map (a
                # tray icon, say).
                if self.window_pid(event.window) == pid and self.window_title(
                    event.window
                ).startswith(TITLE_PREFIX):
                    return time.monotonic()
            if proc.poll() is not None:
                raise RuntimeError(f"exited with status {proc.returncode} before showing a window")
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise RuntimeError("no window was shown in time")
            select.select([self.display.fileno()], [], [], min(remaining, 0.2))


def alive(pid):
    """Running, as opposed to gone or a zombie waiting for whoever adopted it."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def stop(proc, tree):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    # Helper processes leave once their parent is gone; the next run must not share the machine
    # with them.
    deadline = time.monotonic() + 5
    for p in tree:
        while alive(p) and time.monotonic() < deadline:
            time.sleep(0.02)
        if alive(p):
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass


def run_once(watcher, binary, settle, timeout, logdir, label):
    root = tempfile.mkdtemp(prefix="vornhub-bench-")
    try:
        env = fresh_env(root)
        log = open(os.path.join(logdir, f"{label}.log"), "ab")
        watcher.drain()
        start = time.monotonic()
        proc = subprocess.Popen([binary], env=env, stdout=log, stderr=log, cwd=root)
        tree = []
        try:
            shown = watcher.wait_mapped(proc.pid, start + timeout, proc)
            ui_cpu = cpu_ms(proc.pid)
            time.sleep(settle)
            ui_libs = mapped_libraries(proc.pid)
            tree = process_tree(proc.pid)
            parts, anon = {}, 0
            for p in tree:
                name = comm(p)
                pss, anonymous = memory_kib(p)
                parts[name] = parts.get(name, 0) + pss
                anon += anonymous
            foreign = foreign_web_processes(set(tree))
            files = mapped_files(tree)
        finally:
            if proc.poll() is None:
                tree = process_tree(proc.pid)
            stop(proc, tree)
            log.close()
        return {
            "seconds": shown - start,
            "ui_cpu_ms": ui_cpu,
            "ui_libraries": ui_libs,
            "pss_kib": sum(parts.values()),
            "anon_kib": anon,
            "parts": parts,
            "foreign_web_processes": foreign,
            "files": files,
        }
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--real", default=os.path.join(here, "..", "build", "vornhub"))
    parser.add_argument("--bare", default=os.path.join(here, "..", "build", "bench", "bare_view"))
    parser.add_argument("--runs", type=int, default=10, help="measured runs of each binary")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured runs of each first")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds from shown to PSS")
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument(
        "--quiet-wait",
        type=float,
        default=20.0,
        help="seconds to wait before a run for other programs' web processes to end",
    )
    parser.add_argument("--json", help="also write the results here")
    parser.add_argument(
        "--cold",
        choices=("drop", "mapped"),
        help="empty the page cache before every run (see above); no warm-up runs then",
    )
    args = parser.parse_args()
    if args.cold:
        args.warmup = 0
    if "DISPLAY" not in os.environ:
        sys.exit("startup.py: no DISPLAY; run it inside tests/harness/desktop-session.sh")

    binaries = {"real": os.path.abspath(args.real), "bare": os.path.abspath(args.bare)}
    for path in binaries.values():
        if not os.access(path, os.X_OK):
            sys.exit(f"startup.py: {path} is not an executable")

    watcher = MapWatcher()
    logdir = tempfile.mkdtemp(prefix="vornhub-bench-logs-")
    results = {"real": [], "bare": []}
    # What the binaries map, learnt from a run of each that is not measured (for --cold mapped).
    files = set()
    if args.cold == "mapped":
        for label in ("real", "bare"):
            files |= run_once(watcher, binaries[label], 0, args.timeout, logdir, label)["files"]
    try:
        for i in range(args.warmup + args.runs):
            order = ("real", "bare") if i % 2 == 0 else ("bare", "real")
            for label in order:
                deadline = time.monotonic() + args.quiet_wait
                while foreign_web_processes(set()) and time.monotonic() < deadline:
                    time.sleep(0.5)
                if args.cold:
                    empty_page_cache(args.cold, files)
                try:
                    r = run_once(watcher, binaries[label], args.settle, args.timeout, logdir, label)
                except RuntimeError as e:
                    with open(os.path.join(logdir, f"{label}.log"), errors="replace") as f:
                        tail = f.read()[-2000:]
                    sys.exit(f"startup.py: {label} run {i + 1}: {e}\n{tail}")
                files |= r.pop("files")
                measured = i >= args.warmup
                if measured:
                    results[label].append(r)
                print(
                    f"{'run' if measured else 'warm-up'} {i + 1 - args.warmup if measured else i + 1}"
                    f" {label}: {r['seconds'] * 1000:7.1f} ms  {r['pss_kib'] / 1024:6.1f} MiB PSS"
                    f"  {r['anon_kib'] / 1024:6.1f} MiB anon  (UI process CPU until shown"
                    f" {r['ui_cpu_ms']:.0f} ms)"
                    + (
                        f"  [{r['foreign_web_processes']} other web processes running]"
                        if r["foreign_web_processes"]
                        else ""
                    ),
                    flush=True,
                )
    finally:
        shutil.rmtree(logdir, ignore_errors=True)

    summary = {}
    for label, runs in results.items():
        names = sorted({n for r in runs for n in r["parts"]})
        summary[label] = {
            "runs": len(runs),
            "seconds_median": statistics.median(r["seconds"] for r in runs),
            "seconds_min": min(r["seconds"] for r in runs),
            "seconds_max": max(r["seconds"] for r in runs),
            "ui_cpu_ms_median": statistics.median(r["ui_cpu_ms"] for r in runs),
            "ui_libraries_median": statistics.median(r["ui_libraries"] for r in runs),
            "pss_mib_median": statistics.median(r["pss_kib"] for r in runs) / 1024,
            "anon_mib_median": statistics.median(r["anon_kib"] for r in runs) / 1024,
            "runs_beside_other_web_processes": sum(1 for r in runs if r["foreign_web_processes"]),
            "parts_mib_median": {
                n: statistics.median(r["parts"].get(n, 0) for r in runs) / 1024 for n in names
            },
        }
    summary["time_ratio"] = summary["real"]["seconds_median"] / summary["bare"]["seconds_median"]
    summary["memory_ratio"] = summary["real"]["pss_mib_median"] / summary["bare"]["pss_mib_median"]
    summary["anon_ratio"] = summary["real"]["anon_mib_median"] / summary["bare"]["anon_mib_median"]
    summary["cold"] = args.cold
    summary["time_target"] = COLD_TIME_TARGET if args.cold else TIME_TARGET
    summary["memory_target"] = MEMORY_TARGET

    print()
    print(
        f"start-up{', cold page cache (' + args.cold + ')' if args.cold else ''}, {args.runs} runs"
        f" each (medians; memory {args.settle:g} s after the window showed)"
    )
    print(f"{'':10}{'time to window':>16}{'min..max':>22}{'total PSS':>14}{'anonymous':>14}")
    for label in ("real", "bare"):
        s = summary[label]
        span = f"{s['seconds_min'] * 1000:.0f}..{s['seconds_max'] * 1000:.0f} ms"
        print(
            f"{label:10}{s['seconds_median'] * 1000:13.1f} ms{span:>22}"
            f"{s['pss_mib_median']:10.1f} MiB{s['anon_mib_median']:10.1f} MiB"
        )
    print(
        f"{'real/bare':10}{summary['time_ratio']:15.3f}x{'':22}{summary['memory_ratio']:13.3f}x"
        f"{summary['anon_ratio']:13.3f}x"
    )
    print(
        f"{'target':10}{'<= ' + format(summary['time_target'], '.2f') + 'x':>16}{'':22}"
        f"{'<= ' + format(MEMORY_TARGET, '.2f') + 'x':>14}"
    )
    for label in ("real", "bare"):
        parts = summary[label]["parts_mib_median"]
        print(
            f"  {label}: UI process CPU until shown {summary[label]['ui_cpu_ms_median']:.0f} ms,"
            f" {summary[label]['ui_libraries_median']:.0f} libraries mapped;"
            " PSS MiB by process: " + ", ".join(f"{n} {v:.1f}" for n, v in parts.items())
        )
    beside = sum(summary[label]["runs_beside_other_web_processes"] for label in ("real", "bare"))
    if beside:
        print(
            f"  warning: {beside} runs were measured while other programs' web processes ran;"
            " shared pages then count less in PSS (anonymous memory is not affected)"
        )
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"summary": summary, "runs": results}, f, indent=1)


if __name__ == "__main__":
    main()
