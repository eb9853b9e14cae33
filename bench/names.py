#!/usr/bin/env python3
"""Fills a directory with empty files, for the listing and case sections of bench/run.

  names.py --kind KIND --count N --dir DIR [--ext EXT]

KIND:
  variants  N names that differ only in case: one 18-letter stem
            ("abcdefghijklmnopqr") with its letters in N different case
            patterns (at most 2^18), then ".EXT". All fold to one name.
  distinct  N names of the same length in lower case that stay distinct when
            folded (the stem's last four letters count in base 26).
  plain     N 8.3 names like gen.py's ("su000000.gif"...), for a large listing.

The files are empty (no data blocks): only the directory's entries matter.
Only the Python standard library is used.
"""

import argparse
import os
import sys

STEM = "abcdefghijklmnopqr"
PREFIXES = ["su", "se", "ca", "cr", "ma", "ar", "sk", "fo"]


def variant(k):
    return "".join(c.upper() if k >> i & 1 else c for i, c in enumerate(STEM))


def distinct(k):
    tail = ""
    for _ in range(4):
        tail = chr(ord("a") + k % 26) + tail
        k //= 26
    return STEM[:-4] + tail


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kind", choices=["variants", "distinct", "plain"], required=True)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--ext", default="gif")
    a = ap.parse_args()
    limits = {"variants": 1 << len(STEM), "distinct": 26 ** 4, "plain": 10 ** 6 * len(PREFIXES)}
    if a.count > limits[a.kind]:
        sys.exit("names.py: at most %d %s names" % (limits[a.kind], a.kind))
    os.makedirs(a.dir, exist_ok=True)
    for k in range(a.count):
        if a.kind == "variants":
            name = variant(k) + "." + a.ext
        elif a.kind == "distinct":
            name = distinct(k) + "." + a.ext
        else:
            name = "%s%06d.%s" % (PREFIXES[k % len(PREFIXES)], k // len(PREFIXES), a.ext)
        os.close(os.open(os.path.join(a.dir, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))


if __name__ == "__main__":
    main()
