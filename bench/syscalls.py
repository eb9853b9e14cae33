#!/usr/bin/env python3
"""Counts the system calls of a run from an `strace -f -y` log.

  syscalls.py TRACE IMAGE_DIR RUN_DIR EXPECTED_IMAGES [LABEL]

TRACE is the output of `strace -f -y -o TRACE COMMAND` run in RUN_DIR;
IMAGE_DIR is the image directory (any form; it is resolved). A system call
belongs to an image when a descriptor it names resolves into IMAGE_DIR (strace
-y prints the path) or a path argument does (relative paths taken from the
directory descriptor or RUN_DIR). EXPECTED_IMAGES is the number of files that
exist and that the list asks to be probed (the generator's --names file).

Prints one "key=value" line (for bench/report.py) and a readable summary.
"""

import collections
import os
import re
import sys

CALL = re.compile(r"^(?:\[pid\s+)?(\d+)\]?\s+(?:<\.\.\. (\w+) resumed>|(\w+)\()(.*)$")
FD_PATH = re.compile(r"(-?\d+|AT_FDCWD)<([^>]*)>")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
RESULT = re.compile(r"\)\s+=\s+(-?\d+|\?)")

OPENS = {"open", "openat", "openat2", "creat"}
READS = {"read", "pread64", "readv", "preadv", "preadv2"}
CLOSES = {"close"}
STATS = {"fstat", "fstat64", "newfstatat", "statx"}


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    trace, image_dir, run_dir, expected = sys.argv[1:5]
    label = sys.argv[5] if len(sys.argv) > 5 else "run"
    image_dir = os.path.realpath(image_dir)
    run_dir = os.path.realpath(run_dir)
    expected = int(expected)

    by_call = collections.Counter()
    per_file = collections.defaultdict(collections.Counter)
    failed_image_opens = 0
    listing_calls = 0
    total = 0

    # With threads, strace splits a call that another thread interrupts into
    # an "<unfinished ...>" line, which holds the arguments (and the
    # descriptor's path), and a "<... NAME resumed>" line with the rest: the
    # two are joined, by thread, and counted once.
    unfinished = {}
    with open(trace, encoding="latin-1") as f:
        for line in f:
            m = CALL.match(line)
            if not m:
                continue  # "+++ exited", signals, continuation of long output
            pid = m.group(1)
            if "<unfinished ...>" in line:
                unfinished[pid] = m.group(4).split("<unfinished ...>")[0]
                continue
            name = m.group(2) or m.group(3)
            rest = m.group(4)
            if m.group(2):
                rest = unfinished.pop(pid, "") + rest
            total += 1
            by_call[name] += 1

            files = set()
            fds = FD_PATH.findall(rest)
            for _, path in fds:
                if os.path.dirname(path) == image_dir:
                    files.add(os.path.basename(path))
                elif path == image_dir and name == "getdents64":
                    listing_calls += 1
            if name in OPENS or name in ("newfstatat", "fstatat64", "statx", "stat", "lstat",
                                         "access", "faccessat", "faccessat2", "readlink",
                                         "readlinkat"):
                strings = STRING.findall(rest)
                if strings:
                    base = run_dir
                    if name.endswith("at") or name in ("statx", "newfstatat", "faccessat2", "openat2"):
                        if fds and fds[0][0] != "AT_FDCWD":
                            base = fds[0][1]
                        elif fds:
                            base = fds[0][1] or run_dir
                    target = os.path.normpath(os.path.join(base, strings[0]))
                    if os.path.dirname(target) == image_dir:
                        files.add(os.path.basename(target))
                        r = RESULT.search(rest)
                        if name in OPENS and r and r.group(1).startswith("-"):
                            failed_image_opens += 1
            for fname in files:
                per_file[fname][name] += 1

    opens = reads = closes = others = 0
    max_open = max_read = max_close = 0
    images_opened = 0
    over = 0
    for fname, c in per_file.items():
        o = sum(v for k, v in c.items() if k in OPENS)
        r = sum(v for k, v in c.items() if k in READS)
        cl = sum(v for k, v in c.items() if k in CLOSES)
        # One look at what was opened is allowed: the check that it is a
        # regular file.
        st = sum(v for k, v in c.items() if k in STATS)
        x = sum(v for k, v in c.items() if k not in OPENS | READS | CLOSES | STATS) + max(st - 1, 0)
        opens += o
        reads += r
        closes += cl
        others += x
        max_open, max_read, max_close = max(max_open, o), max(max_read, r), max(max_close, cl)
        if o:
            images_opened += 1
        if o > 1 or r > 1 or cl > 1 or x > 0:
            over += 1
    opens -= failed_image_opens  # successful opens only

    d = max(expected, 1)
    other_kinds = collections.Counter()
    for c in per_file.values():
        for k, v in c.items():
            if k not in OPENS | READS | CLOSES:
                other_kinds[k] += v
    print("label=%s total=%d expected_images=%d images_opened=%d opens=%d reads=%d closes=%d "
          "other=%d failed_opens=%d listing=%d max_open=%d max_read=%d max_close=%d over=%d "
          "per_image=%.3f" % (label, total, expected, images_opened, opens, reads, closes, others,
                              failed_image_opens, listing_calls, max_open, max_read, max_close,
                              over, total / d))
    print("# %s: %d system calls in all, %.3f per image; %d of %d images opened" %
          (label, total, total / d, images_opened, expected))
    print("#   on images: %.3f open, %.3f read, %.3f close, %.3f other per image "
          "(most on one image: %d open, %d read, %d close); %d images had more than one "
          "open/read/close or any other call" %
          (opens / d, reads / d, closes / d, others / d, max_open, max_read, max_close, over))
    if other_kinds:
        print("#   other calls on images: " + ", ".join("%s %d" % kv for kv in other_kinds.most_common()))
    print("#   failed opens in the image directory: %d; getdents64 on it: %d" %
          (failed_image_opens, listing_calls))
    print("#   busiest calls: " + ", ".join("%s %d" % kv for kv in by_call.most_common(8)))


if __name__ == "__main__":
    main()
