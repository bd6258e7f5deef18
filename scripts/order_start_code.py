#!/usr/bin/python3
"""Writes src/exports/core.order: the program library's functions that run from exec until a few
seconds after the window shows, sorted by name so that a new list differs from the old one by
what changed. The linker places them together at the front of the library's code, so a start
maps a few dense pages of it instead of most of its pages (the kernel maps the neighbours of
every page a start touches).

Callgrind slows the program fifty-fold, and some paths only run at full speed (the network's
events, for one). So the list is then refined natively: the library is linked with it, a start is
run under `perf record -e page-faults`, and every function of ours whose code faulted outside
the list is added; until a start adds none.

Run it inside tests/harness/desktop-session.sh, against a RelWithDebInfo build (needs valgrind and
perf):
  tests/harness/desktop-session.sh /usr/bin/python3 scripts/order_start_code.py --build build
A stale list costs only memory and start-up time; a function missing from it is placed after.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
from startup import MapWatcher, fresh_env, process_tree, stop  # noqa: E402
from startup_profile import callgrind_run  # noqa: E402

LIBRARY = "libvornhub-core.so"
HEADER = (
    "# The program library's start-up code, packed together at the front of its text.\n"
    "# Written by scripts/order_start_code.py; regenerate it after large changes to the start.\n"
)


FAULT = re.compile(r"^\s*([0-9a-f]+) .*?\s+([0-9a-f]+) (\S+) \((.*)\)$")


def children_of(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def functions_faulted(build, seconds_after_shown, timeout):
    """Our functions whose code was first touched by a native start, from its page faults."""
    root = tempfile.mkdtemp(prefix="vornhub-order-")
    data = os.path.join(root, "faults.data")
    watcher = MapWatcher()
    try:
        with open(os.path.join(root, "run.log"), "ab") as log:
            proc = subprocess.Popen(
                ["perf", "record", "-q", "-e", "page-faults", "-c", "1", "-d", "-o", data, "--",
                 os.path.join(build, "vornhub")],
                env=fresh_env(root), stdout=log, stderr=log, cwd=root,
            )
            try:
                # The window is the program's, perf's only child.
                deadline = time.monotonic() + timeout
                while not (children := children_of(proc.pid)) and time.monotonic() < deadline:
                    time.sleep(0.05)
                watcher.wait_mapped(children[0] if children else proc.pid, deadline, proc)
                time.sleep(seconds_after_shown)
            finally:
                # perf writes its data once the program ends.
                stop(proc, process_tree(proc.pid))
        lines = subprocess.run(
            ["perf", "script", "-i", data, "-F", "addr,ip,sym,dso", "--no-demangle"],
            check=True, capture_output=True, text=True,
        ).stdout.splitlines()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    names = []
    for line in lines:
        match = FAULT.match(line)
        # An instruction fetch faults at its own address; data faults are the loader's business.
        if match and match[1] == match[2] and match[4].endswith(LIBRARY) and match[3] != "[unknown]":
            if match[3] not in names:
                names.append(match[3])
    return names


def functions_run(dump):
    """Names of the library's functions that ran, in the order the dump first lists them."""
    objects, names, order = {}, {}, []
    seen = set()
    current_object = None
    compressed = re.compile(r"^\((\d+)\)(?: (.*))?$")

    def resolve(table, text):
        match = compressed.match(text)
        if not match:
            return text
        key, name = match.groups()
        if name is not None:
            table[key] = name
        return table.get(key, "")

    with open(dump) as f:
        for line in f:
            if line.startswith("ob="):
                current_object = resolve(objects, line[3:].strip())
            elif line.startswith("fn="):
                name = resolve(names, line[3:].strip())
                if current_object.endswith(LIBRARY) and name not in seen:
                    seen.add(name)
                    order.append(name)
            elif line.startswith(("cob=", "cfn=")):
                # Callee records name objects and functions too; keep the tables complete.
                table = objects if line.startswith("cob=") else names
                resolve(table, line[4:].strip())
    return order


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--after", type=float, default=20.0, help="seconds under callgrind after shown")
    parser.add_argument("--timeout", type=float, default=240.0)
    parser.add_argument("--rounds", type=int, default=5, help="native rounds at most")
    args = parser.parse_args()
    if "DISPLAY" not in os.environ:
        sys.exit("order_start_code.py: no DISPLAY; run it inside tests/harness/desktop-session.sh")
    root = tempfile.mkdtemp(prefix="vornhub-order-")
    try:
        binary = os.path.join(os.path.abspath(args.build), "vornhub")
        _, dump = callgrind_run(
            MapWatcher(), binary, args.timeout, root, root, "order", args.after, ("--demangle=no",)
        )
        names = functions_run(dump)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    # Names callgrind could not tie to a symbol are of no use to the linker. A function's cold
    # part that ran (an error path of the start, say) is listed like any other.
    names = [n for n in names if n and not n.startswith("0x")]
    # The list the build links with, so the build must be of this tree.
    out = os.path.join(HERE, "..", "src", "exports", "core.order")
    write_list(out, names)
    print(f"callgrind: {len(names)} functions")
    build = os.path.abspath(args.build)
    for _ in range(args.rounds):
        # The build links its library with the list at src/exports/core.order.
        subprocess.run(["cmake", "--build", build, "--target", "vornhub_program"], check=True,
                       stdout=subprocess.DEVNULL)
        added = [n for n in functions_faulted(build, 3.0, args.timeout) if n not in names]
        print(f"native: {len(added)} more")
        if not added:
            break
        names += added
        write_list(out, names)
    print(f"{len(names)} functions written to {out}")


def write_list(path, names):
    with open(path, "w") as f:
        f.write(HEADER)
        for name in sorted(names):
            f.write(f"{name}\n")


if __name__ == "__main__":
    main()
