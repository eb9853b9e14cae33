#!/usr/bin/env python3
"""Summarises a bench/run session: medians, ratios, memory, system calls, targets.

  report.py RESULTS.TSV SYSCALLS.TXT INFO.TXT

RESULTS.TSV: one line per timed run: section (warm, latency, listing, case),
list (or row), program, repetition, wall, user, sys, maxrss_kb, status (124:
killed after the time limit). SYSCALLS.TXT: the key=value lines of
syscalls.py. INFO.TXT: one key=value a line about the session.
"""

import collections
import statistics
import sys

# Warm (images in the page cache).
WARM_DEFAULT_SERIAL_MAX = 0.5     # pixdim (default J) / serial floor
WARM_DEFAULT_PARALLEL_MAX = 1.3   # pixdim (default J) / floor -j J
ONE_JOB_SERIAL_MAX = 1.25         # pixdim -j1 / serial floor (warm and latency)
PEER_TOOL_MIN = 20.0              # file -b / pixdim, warm
LISTING_BYTES_MAX = 40.0          # bytes of peak RSS per directory entry
RSS_GROWTH_MAX = 1.5              # peak RSS, big list / small list
# Latency (each image open 1 ms slower).
LATENCY_DEFAULT_SERIAL_MAX = 0.1  # pixdim (default J) / serial floor
# Case variants.
CASE_SECONDS_MAX = 1.0            # a run over a directory of case variants
CASE_RATIO_MAX = 1.5              # variants / distinct names: near 1

LISTS = (("same", "same case"), ("other", "other case"))


def kv(line):
    return dict(p.split("=", 1) for p in line.split() if "=" in p)


def fmt(x, unit="s", form="%.3f"):
    return "-" if x is None else (form % x) + unit


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


class Runs:
    def __init__(self, path):
        self.runs = collections.defaultdict(list)
        self.bad = []
        with open(path) as f:
            for line in f:
                section, lst, prog, rep, wall, user, sys_, rss, status = line.split()
                self.runs[(section, lst, prog)].append(
                    (float(wall), float(user), float(sys_), int(rss), int(status)))
                if status != "0" and not (section == "case" and status == "124"):
                    self.bad.append("%s: %s on %s (repetition %s) ended with status %s" %
                                    (section, prog, lst, rep, status))

    def has(self, section):
        return any(k[0] == section for k in self.runs)

    def med(self, section, lst, prog, i=0):
        v = [x for x in self.runs.get((section, lst, prog), []) if x[4] != 124]
        return statistics.median(x[i] for x in v) if v else None

    def peak(self, section, lst, prog):
        v = self.runs.get((section, lst, prog))
        return max(x[3] for x in v) if v else None

    def timed_out(self, section, lst, prog):
        return any(x[4] == 124 for x in self.runs.get((section, lst, prog), []))

    def labels(self, section):
        return sorted({k[1] for k in self.runs if k[0] == section})


def main():
    results_path, syscalls_path, info_path = sys.argv[1:4]
    info = {}
    with open(info_path) as f:
        for line in f:
            if "=" in line:
                k, v = line.rstrip("\n").split("=", 1)
                info[k] = v
    r = Runs(results_path)
    sc = {}
    try:
        with open(syscalls_path) as f:
            for line in f:
                if line.startswith("label="):
                    d = kv(line)
                    sc[d["label"]] = d
    except FileNotFoundError:
        pass

    jobs = info.get("jobs", "?")
    has_jobs = info.get("has_jobs") == "1"
    targets = []

    def target(title, value, limit, at_most=True, form="%.3f", na=False):
        ok = None if (na or value is None) else (value <= limit if at_most else value >= limit)
        targets.append((title, value, ok, form))

    print()
    print("pixdim benchmark, sections: %s" % info.get("modes"))
    print("  pixdim at %s; load average at the start %s; %s CPUs" %
          (info.get("commit"), info.get("load"), info.get("nproc")))
    print("  work dir %s, file system %s" % (info.get("work"), info.get("fstype")))
    if has_jobs:
        print("  pixdim takes --jobs: 'default J' is pixdim with no option; the parallel floor "
              "runs with -j %s" % jobs)
    else:
        print("  pixdim takes no --jobs (not in its --help): every pixdim row runs it without "
              "-j, the -j1 rows are n/a; the parallel floor runs with -j %s" % jobs)

    names = [("tool", "pixdim (default J)"), ("tool-j1", "pixdim -j1"), ("floor", "floor"),
             ("floor-par", "floor -j %s" % jobs), ("floor-L", "floor without listing"),
             ("peer", "peer: file -b")]

    def timing_table(section):
        print("Wall time, median (user / sys CPU medians), peak RSS:")
        print("  %-22s %-40s %-40s" % ("", "same case", "other case"))
        for prog, title in names:
            if not any(r.med(section, lst, prog) is not None for lst, _ in LISTS):
                if prog == "tool-j1":
                    print("  %-22s n/a (pixdim takes no -j)" % title)
                continue
            cells = []
            for lst, _ in LISTS:
                w = r.med(section, lst, prog)
                cells.append("-" if w is None else "%s (%s / %s) %d KB" % (
                    fmt(w), fmt(r.med(section, lst, prog, 1)), fmt(r.med(section, lst, prog, 2)),
                    r.peak(section, lst, prog)))
            print("  %-22s %-40s %-40s" % (title, cells[0], cells[1]))
        print()

    def ratios(section, label, serial_max, parallel_max, peer_min):
        for lst, title in LISTS:
            t = r.med(section, lst, "tool")
            f = r.med(section, lst, "floor")
            fp = r.med(section, lst, "floor-par")
            t1 = r.med(section, lst, "tool-j1")
            peer = r.med(section, lst, "peer")
            ts, tp, t1s, pt = ratio(t, f), ratio(t, fp), ratio(t1, f), ratio(peer, t)
            print("  %-11s pixdim/floor = %s   pixdim/floor -j %s = %s   pixdim -j1/floor = %s"
                  "   file -b/pixdim = %s" %
                  (title, fmt(ts, ""), jobs, fmt(tp, ""),
                   fmt(t1s, "") if has_jobs else "n/a", fmt(pt, "", "%.1f")))
            target("%s, default J / serial floor <= %.2f, %s" % (label, serial_max, title),
                   ts, serial_max)
            if parallel_max is not None:
                target("%s, default J / floor -j %s <= %.2f, %s" % (label, jobs, parallel_max,
                                                                    title), tp, parallel_max)
            target("%s, -j1 / serial floor <= %.2f, %s" % (label, ONE_JOB_SERIAL_MAX, title),
                   t1s, ONE_JOB_SERIAL_MAX, na=not has_jobs)
            if peer_min is not None:
                target("%s, file -b / pixdim >= %.0f, %s" % (label, peer_min, title), pt,
                       peer_min, at_most=False, form="%.1f")
        print()

    if r.has("warm"):
        print()
        print("== Warm: %s files in the image directory (%s probed per run of the small lists)" %
              (info.get("warm_files"), info.get("warm_probed")))
        print("  small lists: %s lines each (same case, other case); big list: %s lines; "
              "%s repetitions (peer %s, big list %s); load at the start %s" %
              (info.get("warm_small_lines"), info.get("warm_big_lines"), info.get("warm_reps"),
               info.get("warm_peer_reps"), info.get("warm_big_reps"), info.get("warm_load")))
        timing_table("warm")
        ratios("warm", "warm", WARM_DEFAULT_SERIAL_MAX, WARM_DEFAULT_PARALLEL_MAX, PEER_TOOL_MIN)

        bt, bf = r.med("warm", "big", "tool"), r.med("warm", "big", "floor")
        print("Big list (%s lines over the same files):" % info.get("warm_big_lines"))
        print("  pixdim %s (user %s, sys %s), floor %s, pixdim/floor = %s" %
              (fmt(bt), fmt(r.med("warm", "big", "tool", 1)), fmt(r.med("warm", "big", "tool", 2)),
               fmt(bf), fmt(ratio(bt, bf), "")))
        rs, rb = r.peak("warm", "same", "tool"), r.peak("warm", "big", "tool")
        growth = ratio(rb, rs)
        print("  peak RSS of pixdim: %s KB (small list, same case), %s KB (big list, 10x): x%s" %
              (rs, rb, fmt(growth, "", "%.2f")))
        target("warm, peak RSS 10x list / 1x <= %.1f" % RSS_GROWTH_MAX, growth, RSS_GROWTH_MAX,
               form="%.2f")
        print()

    if r.has("listing"):
        counts = sorted(int(x) for x in r.labels("listing"))
        print("Listing: peak RSS on a one-entry list (its name in upper case) over a directory of "
              "N entries, less that over a directory of 1, over N - 1 (median of 3):")
        for prog, title in (("tool", "pixdim"), ("floor", "floor (reference)")):
            base = r.med("listing", "1", prog, 3)
            cells = ["1 entry: %s KB" % fmt(base, "", "%.0f")]
            for n in counts:
                if n == 1:
                    continue
                full = r.med("listing", str(n), prog, 3)
                per = None if full is None or base is None else (full - base) * 1024.0 / (n - 1)
                cells.append("%d entries: %s KB, %s bytes/entry" % (n, fmt(full, "", "%.0f"),
                                                                   fmt(per, "", "%.1f")))
                if prog == "tool":
                    target("listing <= %.0f bytes per directory entry, %d entries" %
                           (LISTING_BYTES_MAX, n), per, LISTING_BYTES_MAX, form="%.1f")
            print("  %-18s %s" % (title, "; ".join(cells)))
        print()

    if r.has("warm"):
        print("System calls (strace -f -y, one run on each small list):")
        if not sc:
            print("  not measured (%s)" % info.get("strace_note", "strace missing"))
        for label in ("tool-same", "tool-other", "floor-same"):
            d = sc.get(label)
            if not d:
                if label.startswith("tool"):
                    targets.append(("warm, <= 1 open, 1 read, 1 close per image, %s case" %
                                    label[5:], None, None, ""))
                continue
            e = max(int(d["expected_images"]), 1)
            print("  %-11s %7.3f calls per image in all; on images: %.3f open, %.3f read, "
                  "%.3f close, %.3f other; most on one image: %s/%s/%s; images over budget: %s; "
                  "failed image opens: %s; getdents64: %s" %
                  (label, float(d["per_image"]), int(d["opens"]) / e, int(d["reads"]) / e,
                   int(d["closes"]) / e, int(d["other"]) / e, d["max_open"], d["max_read"],
                   d["max_close"], d["over"], d["failed_opens"], d["listing"]))
            if label.startswith("tool"):
                ok = (d["max_open"] == "1" and d["max_read"] == "1" and d["max_close"] == "1"
                      and d["over"] == "0" and d["images_opened"] == d["expected_images"])
                targets.append(("warm, <= 1 open, 1 read, 1 close per image, %s case" % label[5:],
                                None, ok, ""))
        print()

    if r.has("latency"):
        print("== Latency: each open in the image directory 1 ms slower (pixdim_latency.so); "
              "%s files (%s probed per run); %s lines each; %s repetitions (peer %s); load at "
              "the start %s" % (info.get("latency_files"), info.get("latency_probed"),
                                info.get("latency_small_lines"), info.get("latency_reps"),
                                info.get("latency_peer_reps"), info.get("latency_load")))
        print("  shim check: %s opens slowed in one run of the parallel floor (%s expected)" %
              (info.get("latency_slowed"), info.get("latency_probed")))
        timing_table("latency")
        ratios("latency", "latency", LATENCY_DEFAULT_SERIAL_MAX, None, None)

    if r.has("case"):
        v = int(info.get("case_variants", "0"))
        print("== Case: pixdim on a %s-line list over 1,000 images, beside names that differ "
              "only in case, or as many distinct names (load at the start %s; runs killed "
              "after %s s)" % (info.get("case_lines"), info.get("case_load"),
                               info.get("case_timeout")))
        for where, count in (("img", v), ("lst", v // 2)):
            title = ("image directory" if where == "img" else "list's directory")
            cells = []
            values = {}
            for kind in ("variants", "distinct"):
                row = "%s-%s" % (where, kind)
                n = len(r.runs.get(("case", row, "tool"), []))
                if r.timed_out("case", row, "tool"):
                    values[kind] = None
                    cells.append("%s: TIMEOUT (> %s s)" % (kind, info.get("case_timeout")))
                else:
                    values[kind] = r.med("case", row, "tool")
                    cells.append("%s: %s (user %s, %d run%s)" % (
                        kind, fmt(values[kind]), fmt(r.med("case", row, "tool", 1)), n,
                        "" if n == 1 else "s"))
            rv = ratio(values["variants"], values["distinct"])
            print("  %d in the %s: %s; variants/distinct = %s" %
                  (count, title, "; ".join(cells), fmt(rv, "", "%.2f")))
            timed_out = values["variants"] is None and r.has("case")
            for title2, value, limit, form in (
                    ("%d case variants in the %s, under %.0f s" % (count, title, CASE_SECONDS_MAX),
                     values["variants"], CASE_SECONDS_MAX, "%.3f"),
                    ("%d case variants in the %s, variants/distinct <= %.1f" %
                     (count, title, CASE_RATIO_MAX), rv, CASE_RATIO_MAX, "%.2f")):
                if timed_out:
                    targets.append(("case, " + title2 + " (timed out)", None, False, ""))
                else:
                    target("case, " + title2, value, limit, form=form)
        print()

    print("Targets:")
    for title, value, ok, form in targets:
        state = "n/a " if ok is None else ("PASS" if ok else "MISS")
        shown = "" if value is None else " (" + (form % value) + ")"
        print("  [%s] %s%s" % (state, title, shown))
    for b in r.bad:
        print("  warning: " + b)
    for note in ("peer_note", "strace_note", "help_note"):
        if note in info:
            print("  note: " + info[note])


if __name__ == "__main__":
    main()
