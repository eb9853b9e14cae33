#!/usr/bin/env python3
"""Summarises a bench/run session: medians, ratios, memory, system calls, targets.

  report.py RESULTS.TSV SYSCALLS.TXT INFO.TXT

RESULTS.TSV: one line per timed run: list, program, repetition, wall, user,
sys, maxrss_kb, status. SYSCALLS.TXT: the key=value lines of syscalls.py.
INFO.TXT: one key=value a line about the session (sizes, lines, missing tools).
"""

import collections
import statistics
import sys

TOOL_FLOOR_MAX = 1.25
PEER_TOOL_MIN = 10.0
RSS_GROWTH_MAX = 1.5


def kv(line):
    return dict(p.split("=", 1) for p in line.split() if "=" in p)


def main():
    results_path, syscalls_path, info_path = sys.argv[1:4]
    info = {}
    with open(info_path) as f:
        for line in f:
            if "=" in line:
                k, v = line.rstrip("\n").split("=", 1)
                info[k] = v
    runs = collections.defaultdict(list)
    bad = []
    with open(results_path) as f:
        for line in f:
            lst, prog, rep, wall, user, sys_, rss, status = line.split()
            runs[(lst, prog)].append((float(wall), float(user), float(sys_), int(rss)))
            if status != "0":
                bad.append("%s on %s (repetition %s) ended with status %s" % (prog, lst, rep, status))
    sc = {}
    try:
        with open(syscalls_path) as f:
            for line in f:
                if line.startswith("label="):
                    d = kv(line)
                    sc[d["label"]] = d
    except FileNotFoundError:
        pass

    def med(lst, prog, i=0):
        v = runs.get((lst, prog))
        return statistics.median(x[i] for x in v) if v else None

    def peak(lst, prog):
        v = runs.get((lst, prog))
        return max(x[3] for x in v) if v else None

    def fmt(x, unit="s"):
        return "-" if x is None else ("%.3f%s" % (x, unit))

    def ratio(a, b):
        return None if a is None or b is None or b == 0 else a / b

    print()
    print("pixdim benchmark: %s files in the image directory (%s probed per run of the "
          "small lists)" % (info.get("files"), info.get("probed")))
    print("  small lists: %s lines each (same case, other case); big list: %s lines; "
          "%s repetitions (peer %s, big list %s)" %
          (info.get("small_lines"), info.get("big_lines"), info.get("reps"),
           info.get("peer_reps"), info.get("big_reps")))
    print("  work dir %s, file system %s" % (info.get("work"), info.get("fstype")))
    print("  pixdim at %s; load average at the start %s" % (info.get("commit"), info.get("load")))
    print()
    print("Wall time, median (user / sys CPU medians), peak RSS:")
    print("  %-22s %-40s %-40s" % ("", "same case", "other case"))
    names = [("tool", "pixdim"), ("floor", "floor"), ("floor-L", "floor without listing"),
             ("peer", "peer: file -b")]
    for prog, title in names:
        cells = []
        for lst in ("same", "other"):
            w = med(lst, prog)
            if w is None:
                cells.append("-")
                continue
            cells.append("%s (%s / %s) %d KB" % (fmt(w), fmt(med(lst, prog, 1)),
                                                   fmt(med(lst, prog, 2)), peak(lst, prog)))
        print("  %-22s %-40s %-40s" % (title, cells[0], cells[1]))
    print()
    targets = []
    for lst, title in (("same", "same case"), ("other", "other case")):
        tf = ratio(med(lst, "tool"), med(lst, "floor"))
        pt = ratio(med(lst, "peer"), med(lst, "tool"))
        print("  %-11s tool/floor = %s   peer/tool = %s" %
              (title, "-" if tf is None else "%.3f" % tf, "-" if pt is None else "%.1f" % pt))
        targets.append(("tool/floor <= %.2f, %s" % (TOOL_FLOOR_MAX, title),
                        tf, None if tf is None else tf <= TOOL_FLOOR_MAX, "%.3f"))
        targets.append(("peer/tool >= %.0f, %s" % (PEER_TOOL_MIN, title),
                        pt, None if pt is None else pt >= PEER_TOOL_MIN, "%.1f"))
    print()
    bt, bf = med("big", "tool"), med("big", "floor")
    print("Big list (%s lines over the same files):" % info.get("big_lines"))
    print("  pixdim %s (user %s, sys %s), floor %s, tool/floor = %s" %
          (fmt(bt), fmt(med("big", "tool", 1)), fmt(med("big", "tool", 2)), fmt(bf),
           "-" if ratio(bt, bf) is None else "%.3f" % ratio(bt, bf)))
    rs, rb = peak("same", "tool"), peak("big", "tool")
    growth = ratio(rb, rs)
    print("  peak RSS of pixdim: %s KB (small list, same case), %s KB (big list): x%s" %
          (rs, rb, "-" if growth is None else "%.2f" % growth))
    targets.append(("peak RSS big/small <= %.1f" % RSS_GROWTH_MAX, growth,
                    None if growth is None else growth <= RSS_GROWTH_MAX, "%.2f"))
    print()
    print("System calls (strace -f -y, one run on each small list):")
    if not sc:
        print("  not measured (%s)" % info.get("strace_note", "strace missing"))
    for label in ("tool-same", "tool-other", "floor-same"):
        d = sc.get(label)
        if not d:
            if label.startswith("tool"):
                targets.append(("<= 1 open, 1 read, 1 close per image, %s case" % label[5:],
                                None, None, ""))
            continue
        e = max(int(d["expected_images"]), 1)
        print("  %-11s %7.3f calls per image in all; on images: %.3f open, %.3f read, %.3f close, "
              "%.3f other; most on one image: %s/%s/%s; images over budget: %s; "
              "failed image opens: %s; getdents64: %s" %
              (label, float(d["per_image"]), int(d["opens"]) / e, int(d["reads"]) / e,
               int(d["closes"]) / e, int(d["other"]) / e, d["max_open"], d["max_read"],
               d["max_close"], d["over"], d["failed_opens"], d["listing"]))
        if label.startswith("tool"):
            ok = (d["max_open"] == "1" and d["max_read"] == "1" and d["max_close"] == "1"
                  and d["over"] == "0" and d["images_opened"] == d["expected_images"])
            targets.append(("<= 1 open, 1 read, 1 close per image, %s case" % label[5:],
                            None, ok, ""))
    print()
    print("Targets:")
    for title, value, ok, form in targets:
        state = "n/a " if ok is None else ("PASS" if ok else "MISS")
        shown = "" if value is None else " (" + (form % value) + ")"
        print("  [%s] %s%s" % (state, title, shown))
    for b in bad:
        print("  warning: " + b)
    for note in ("peer_note", "strace_note"):
        if note in info:
            print("  note: " + info[note])


if __name__ == "__main__":
    main()
