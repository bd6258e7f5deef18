#!/usr/bin/python3
"""The program library's start-up functions (src/exports/core.order) sit together at the front of
its code, and the list still names the library's functions. A start maps the pages around every
function it runs: spread out, the same functions map most of the library's code. Arguments: the
program library, then the list."""

import subprocess
import sys

# A list this stale is worth regenerating (scripts/order_start_code.py); the optimised and the
# sanitizer build both keep well over it.
MIN_PRESENT = 0.9
# Alignment padding between the packed functions; unpacked, the span is several times their size.
MAX_SPREAD = 1.25


def main():
    library, order = sys.argv[1], sys.argv[2]
    listing = subprocess.run(
        ["nm", "--defined-only", "--print-size", library], check=True, capture_output=True, text=True
    ).stdout
    functions = {}
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tT":
            functions.setdefault(fields[3], (int(fields[0], 16), int(fields[1], 16)))
    with open(order) as f:
        names = [n.strip() for n in f if n.strip() and not n.startswith("#")]
    present = {functions[n] for n in names if n in functions}
    if len(present) < 2 or len(present) < MIN_PRESENT * len(names):
        sys.exit(f"{order}: only {len(present)} of its {len(names)} functions are in {library}")
    start = min(a for a, _ in present)
    end = max(a + s for a, s in present)
    size = sum(s for _, s in present)
    if end - start > MAX_SPREAD * size:
        sys.exit(
            f"{library}: the {len(present)} start-up functions ({size} bytes) are spread over"
            f" {end - start} bytes"
        )
    print(f"{len(present)} of {len(names)} listed functions, {size} bytes in {end - start}")


if __name__ == "__main__":
    main()
