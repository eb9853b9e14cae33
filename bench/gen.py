#!/usr/bin/env python3
"""Makes a realistic BBS file list and the GIF images it names, for the benchmark.

The image directory holds FILES files, all with lower-case names: mostly GIF
images (a valid GIF87a/GIF89a signature and screen descriptor, 13 bytes, and
three more), some ZIP archives and text files. The list (DOS text, CR LF)
names every file once in the first pass, in the standard layout (name in
columns 1-12, size and date in 15-34, description from 35), with:

  - continuation lines (name columns blank) after about one entry in five,
  - heading blocks (a row of "=" signs, a title, another row) every 500 files,
  - descriptions of all lengths, two in five long enough to wrap once tagged,
  - GIF entries whose description already starts with a tag such as
    [320x200x16] (not probed by the tool),
  - entries naming files that are not in the directory (about one in fifty),
  - ZIP and text files that are present but are not GIFs.

With --lines L the list goes on over the same files, pass after pass, until it
has at least L lines (each file is then named several times). The same seed
gives the same list whatever the case chosen, so two lists differ only in the
case of their names.

Only the Python standard library is used.
"""

import argparse
import os
import random
import struct
import sys

PREFIXES = ["sun", "sea", "cat", "car", "map", "art", "sky", "fox", "ice", "owl",
            "jet", "ray", "elf", "gem", "ivy", "zen"]
MISSING_PREFIX = "gone"  # never used for a file that exists

# (width, height, colour bits n: 2^(n+1) colours), weighted.
RESOLUTIONS = [
    ((320, 200, 3), 10), ((320, 200, 7), 20), ((640, 480, 3), 8),
    ((640, 480, 7), 30), ((640, 400, 7), 6), ((800, 600, 7), 12),
    ((1024, 768, 7), 8), ((1280, 1024, 7), 3), ((360, 480, 7), 2),
    ((720, 348, 0), 1),
]
RES_VALUES = [r for r, _ in RESOLUTIONS]
RES_WEIGHTS = [w for _, w in RESOLUTIONS]

WORDS = ("sunset over the bay mountain lake at dawn old steam train in snow red "
         "sports car classic portrait of a cat kitten playing with yarn space "
         "shuttle launch nebula and stars fractal landscape ray traced glass "
         "spheres on a checker floor medieval castle ruins lighthouse in a storm "
         "tropical beach with palms city skyline by night hot air balloons "
         "waterfall in the forest eagle in flight vintage aircraft desert canyon "
         "northern lights harbour boats autumn leaves scanned from a postcard "
         "hand drawn cartoon map of the world digitized with a video board").split()

HEADING_EVERY = 500
TITLES = ["Nature and Landscapes", "Space and Astronomy", "Vehicles", "Animals",
          "Ray Traced Art", "Maps and Charts", "Cartoons", "Architecture"]


def tag_of(res):
    w, h, n = res
    return "[%dx%dx%d]" % (w, h, 2 ** (n + 1))


def file_record(seed, i, digits):
    """Kind, name, resolution and pre-tag flag of file i (lower case)."""
    r = random.Random(seed * 7919 + i)
    roll = r.random()
    kind = "gif" if roll < 0.95 else ("zip" if roll < 0.99 else "txt")
    prefix = PREFIXES[i % len(PREFIXES)][: 8 - digits]
    name = "%s%0*d.%s" % (prefix, digits, i, kind)
    res = r.choices(RES_VALUES, RES_WEIGHTS)[0]
    pretagged = kind == "gif" and r.random() < 0.04
    return kind, name, res, pretagged


def image_bytes(kind, res, i):
    if kind == "gif":
        w, h, n = res
        version = b"87a" if i % 3 == 0 else b"89a"
        packed = 0x80 | (n << 4) | n  # global colour table of 2^(n+1) entries
        return (b"GIF" + version + w.to_bytes(2, "little") + h.to_bytes(2, "little")
                + bytes([packed, 0, 0]) + b"\x2c\x00\x3b")
    if kind == "zip":
        # A local file header (version 2.0, deflate) naming one member.
        return (b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 8, 0x6000, 0x1C21,
                                             0x12345678 + i, 100, 200, 8, 0)
                + b"PICT.GIF" + bytes(16))
    return b"Scanned by the sysop. Enjoy!\r\n"


def description(r):
    roll = r.random()
    if roll < 0.60:
        target = r.randint(8, 26)      # fits even after the tag
    elif roll < 0.85:
        target = r.randint(28, 44)     # wraps once tagged
    else:
        target = r.randint(50, 99)     # wraps in any case
    words = []
    length = -1
    while length < target:
        w = r.choice(WORDS)
        if length + 1 + len(w) > 99:
            break
        words.append(w)
        length += 1 + len(w)
    text = " ".join(words)
    return text[0].upper() + text[1:]


def size_date(r):
    size = r.randint(4000, 950000)
    date = "%02d-%02d-%02d" % (r.randint(1, 12), r.randint(1, 28), r.randint(89, 96))
    return ("%9d  %s" % (size, date)).ljust(20)


def entry_line(name, area, desc):
    return name.ljust(12)[:12] + "  " + area + desc


def continuation_line(desc):
    return " " * 34 + desc


class ListWriter:
    def __init__(self, path):
        self.out = open(path, "wb", buffering=1 << 20)
        self.lines = 0

    def line(self, text):
        self.out.write(text.encode("latin-1") + b"\r\n")
        self.lines += 1

    def close(self):
        self.out.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--files", type=int, required=True,
                    help="number of files in the image directory (each named by the list)")
    ap.add_argument("--images", metavar="DIR",
                    help="create the image directory DIR with its files")
    ap.add_argument("--list", metavar="PATH", help="write the list to PATH")
    ap.add_argument("--lines", type=int, default=0,
                    help="go on over the same files until the list has at least this many lines")
    ap.add_argument("--case", choices=["same", "upper"], default="same",
                    help="names in the list: same case as the files (lower) or upper case")
    ap.add_argument("--names", metavar="PATH",
                    help="write the names of the files the tool opens (present, not pre-tagged), "
                         "one a line, as the files are named (for `file -b -f`)")
    ap.add_argument("--seed", type=int, default=1994)
    a = ap.parse_args()

    n = a.files
    digits = max(5, len(str(max(n - 1, 0))))
    if digits > 7:
        sys.exit("gen.py: at most 10,000,000 files")

    if a.images:
        os.makedirs(a.images, exist_ok=True)
        for i in range(n):
            kind, name, res, _ = file_record(a.seed, i, digits)
            fd = os.open(os.path.join(a.images, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(fd, image_bytes(kind, res, i))
            os.close(fd)

    if a.names:
        with open(a.names, "w", encoding="latin-1") as out:
            for i in range(n):
                kind, name, res, pretagged = file_record(a.seed, i, digits)
                if not pretagged:
                    out.write(name + "\n")

    if not a.list:
        return
    conv = str.upper if a.case == "upper" else (lambda s: s)
    w = ListWriter(a.list)
    counts = dict(entries=0, gif=0, nongif=0, missing=0, pretagged=0, headings=0, continuation=0)
    w.line("")
    w.line("  Files in the GIF area - uploaded by our callers")
    w.line("")
    records = [file_record(a.seed, i, digits) for i in range(n)]
    passes = 0
    while True:
        # One stream per pass; its use does not depend on the case chosen.
        r = random.Random(a.seed * 1000003 + passes)
        for i in range(n):
            kind, name, res, pretagged = records[i]
            if i % HEADING_EVERY == 0:
                w.line("=" * 78)
                w.line("Area %d: %s" % (i // HEADING_EVERY + 1, TITLES[(i // HEADING_EVERY) % len(TITLES)]))
                w.line("=" * 78)
                counts["headings"] += 1
            if r.random() < 0.02:
                missing = "%s%04d.gif" % (MISSING_PREFIX, (i * 7 + passes) % 10000)
                w.line(entry_line(conv(missing), size_date(r), description(r)))
                counts["missing"] += 1
            desc = description(r)
            if pretagged:
                # A tag from an earlier run (not always right: it is not checked).
                old = tag_of(res) if r.random() < 0.7 else "[320x200x16]"
                desc = old + " " + desc
                counts["pretagged"] += 1
            w.line(entry_line(conv(name), size_date(r), desc))
            counts["entries"] += 1
            counts["gif" if kind == "gif" else "nongif"] += 1
            roll = r.random()
            for _ in range(2 if roll < 0.05 else (1 if roll < 0.20 else 0)):
                w.line(continuation_line(description(r)))
                counts["continuation"] += 1
            if a.lines and w.lines >= a.lines:
                break
        passes += 1
        if not a.lines or w.lines >= a.lines or n == 0:
            break
    w.close()
    print("%s: %d lines, %d passes, %s" % (a.list, w.lines, passes,
          ", ".join("%s %d" % kv for kv in counts.items())))


if __name__ == "__main__":
    main()
