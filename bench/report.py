#!/usr/bin/env python3
"""Summarises a bench/run session: medians, ratios, memory, system calls, targets.

  report.py RESULTS.TSV SYSCALLS.TXT INFO.TXT [WORK_DIR]

RESULTS.TSV: one line per timed run: section (warm, latency, listing, case,
and the regimes against the parallel floor: pwarm, cold, million, slowMS),
list (or row), program (pf:N is the parallel floor with pixdim's calls on N
threads), repetition, wall, user, sys, maxrss_kb, status (124: killed after
the time limit). SYSCALLS.TXT: the key=value lines of syscalls.py. INFO.TXT:
one key=value a line about the session. WORK_DIR holds what the floor
regimes leave besides: calls-*.txt (strace -c), callgrind-*.out.annotated,
evict.tsv.
"""

import collections
import os
import re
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
# Against the parallel floor with pixdim's calls: pixdim (default jobs) / the
# fastest thread count of the floor, by regime; and pixdim -j1 / the floor on
# one thread, warm.
FLOOR_BEST_MAX = {"pwarm": 1.10, "million": 1.3, "cold": 1.10, "slow1": 1.3, "slow10": 1.5}
ONE_JOB_FLOOR_MAX = 1.05
INSTRUCTIONS_PER_ENTRY_MAX = 3500
FLOOR_SHOWN = (1, 2, 4, 8, 15)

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
                    (float(wall), float(user), float(sys_), int(rss), int(status), rep))
                if status != "0" and not (section == "case" and status == "124"):
                    self.bad.append("%s: %s on %s (repetition %s) ended with status %s" %
                                    (section, prog, lst, rep, status))

    def has(self, section):
        return any(k[0] == section for k in self.runs)

    def med(self, section, lst, prog, i=0):
        v = [x for x in self.runs.get((section, lst, prog), []) if x[4] != 124]
        return statistics.median(x[i] for x in v) if v else None

    def paired(self, section, lst, a, b):
        """The ratios a/b of the two runs of each repetition."""
        walls = {}
        for prog in (a, b):
            for x in self.runs.get((section, lst, prog), []):
                if x[4] == 0:
                    walls.setdefault(x[5], {})[prog] = x[0]
        return [w[a] / w[b] for w in walls.values() if a in w and b in w and w[b] > 0]

    def paired_floor(self, section, lst):
        """The floor's thread count paired with pixdim in section, and the ratios."""
        for (sec, l, prog) in self.runs:
            if sec == section and l == lst and prog.startswith("pf:"):
                return int(prog[3:]), self.paired(section, lst, "tool", prog)
        return None

    def peak(self, section, lst, prog):
        v = self.runs.get((section, lst, prog))
        return max(x[3] for x in v) if v else None

    def timed_out(self, section, lst, prog):
        return any(x[4] == 124 for x in self.runs.get((section, lst, prog), []))

    def labels(self, section):
        return sorted({k[1] for k in self.runs if k[0] == section})

    def floor_medians(self, section, lst, prefix="pf:"):
        """The median of each thread count of the floor (pf: or pfu:), by count."""
        medians = {}
        for (sec, l, prog) in self.runs:
            if sec == section and l == lst and prog.startswith(prefix):
                m = self.med(section, lst, prog)
                if m is not None:
                    medians[int(prog[len(prefix):])] = m
        return medians


def fastest(floors):
    """The thread count of the least median (the fewer threads on a tie)."""
    return min(floors, key=lambda n: (floors[n], n)) if floors else None


def main():
    if sys.argv[1] == "--fastest":
        # report.py --fastest RESULTS REGIME LIST: the floor's fastest count so far.
        print(fastest(Runs(sys.argv[2]).floor_medians(sys.argv[3], sys.argv[4])) or 1)
        return
    results_path, syscalls_path, info_path = sys.argv[1:4]
    work = sys.argv[4] if len(sys.argv) > 4 else None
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

    floor_regimes(r, info, work, target, targets)

    print("Targets:")
    for title, value, ok, form in targets:
        state = "n/a " if ok is None else ("PASS" if ok else "MISS")
        shown = "" if value is None else " (" + (form % value) + ")"
        print("  [%s] %s%s" % (state, title, shown))
    for b in r.bad:
        print("  warning: " + b)
    for note in ("peer_note", "strace_note", "help_note", "valgrind_note"):
        if note in info:
            print("  note: " + info[note])


def floor_title(regime, info):
    files = info.get(regime + "_files", "?")
    n = "{:,}".format(int(files)) if files.isdigit() else files
    if regime == "pwarm":
        return "warm, %s images" % n
    if regime == "million":
        return "warm, %s images in one directory" % n
    if regime == "cold":
        return "page cache dropped before every run (posix_fadvise), %s images" % n
    if regime.startswith("slow"):
        return "+%s ms per open (pixdim_latency.so), %s images" % (regime[4:], n)
    return regime


def strace_counts(path):
    """Calls by name from the table of strace -c."""
    counts = {}
    try:
        with open(path) as f:
            for line in f:
                p = line.split()
                if len(p) >= 5 and p[-1] != "total" and p[3].isdigit():
                    counts[p[-1]] = int(p[3])
    except OSError:
        return None
    return counts


def floor_regimes(r, info, work, target, targets):
    regimes = [x for x in ("pwarm", "cold", "million") if r.has(x)]
    regimes += sorted((k[0] for k in r.runs if re.fullmatch(r"slow\d+", k[0])),
                      key=lambda x: int(x[4:]))
    regimes = list(dict.fromkeys(regimes))
    instr = "instr_tool-j1" in info or "instr_pf1" in info
    if not regimes and not instr:
        return
    has_jobs = info.get("has_jobs") == "1"
    print("== Against the parallel floor with pixdim's calls (pixdim_parfloor): thread counts "
          "%s; %s repetitions of each program, in shuffled order; medians" %
          (compress(info.get("floor_counts", "")), info.get("floor_reps")))
    for regime in regimes:
        print("%s (load at the start %s; %s probed in each run, %s-line list):" %
              (floor_title(regime, info), info.get(regime + "_load"), info.get(regime + "_probed"),
               info.get(regime + "_lines")))
        probed = int(info.get(regime + "_probed", "0") or 0)
        for lst in [x for x in ("same", "other") if r.med(regime, x, "tool") is not None]:
            case = "same case" if lst == "same" else "other case"
            floors = r.floor_medians(regime, lst)
            unshared = r.floor_medians(regime, lst, "pfu:")
            t = r.med(regime, lst, "tool")
            t1 = r.med(regime, lst, "tool-j1")
            best_n = fastest(floors)
            best = floors.get(best_n)
            one = floors.get(1)
            print("  %s: pixdim %s (user %s, sys %s), pixdim -j1 %s; parallel floor %s; "
                  "fastest -j %s: %s" %
                  (case, fmt(t), fmt(r.med(regime, lst, "tool", 1)),
                   fmt(r.med(regime, lst, "tool", 2)), fmt(t1) if has_jobs else "n/a",
                   ", ".join("-j %d %s" % (n, fmt(floors.get(n))) for n in FLOOR_SHOWN
                             if n in floors), best_n, fmt(best)))
            rb, r1 = ratio(t, best), ratio(t1, one)
            pairs = r.paired(regime + "-pairs", lst, "tool-j1", "pf:1")
            limit = FLOOR_BEST_MAX.get(regime)
            print("    default / fastest floor = %s%s;  -j1 / floor -j 1 = %s%s" %
                  (fmt(rb, ""), "" if limit is None else " (target <= %.2f)" % limit,
                   fmt(r1, "") if has_jobs else "n/a",
                   " (target <= %.2f)" % ONE_JOB_FLOOR_MAX if regime == "pwarm" else ""))
            paired_n = r.paired_floor(regime + "-best", lst)
            if paired_n:
                n, best_pairs = paired_n
                print("    default / floor -j %d (the fastest above) in %d pairs run one after the "
                      "other: median %.3f (%.3f to %.3f); the target's figure" %
                      (n, len(best_pairs), statistics.median(best_pairs), min(best_pairs),
                       max(best_pairs)))
                rb = statistics.median(best_pairs)
            if pairs:
                print("    -j1 / floor -j 1 in %d pairs run one after the other: median %.3f "
                      "(%.3f to %.3f)%s" %
                      (len(pairs), statistics.median(pairs), min(pairs), max(pairs),
                       "; the target's figure" if regime == "pwarm" else ""))
                r1 = statistics.median(pairs)
            if probed and t is not None and best is not None:
                print("    per probed image: pixdim %.2f us, fastest floor %.2f us; -j1 %s us, "
                      "floor -j 1 %s us" %
                      (t / probed * 1e6, best / probed * 1e6,
                       "-" if t1 is None else "%.2f" % (t1 / probed * 1e6),
                       "-" if one is None else "%.2f" % (one / probed * 1e6)))
            print("    floor by threads: " +
                  "  ".join("%d:%.3f" % (n, floors[n]) for n in sorted(floors)))
            if unshared:
                bu = fastest(unshared)
                print("    floor with a descriptor table a thread (-u): %s; default / its fastest "
                      "= %s (no target: pixdim does not do it)" %
                      (", ".join("-j %d %s" % (n, fmt(unshared[n])) for n in sorted(unshared)),
                       fmt(ratio(t, unshared[bu]), "")))
            phases = info.get("%s_%s_phases" % (regime, lst))
            if phases:
                print("    floor -j 8, one run, ms from its start: " + phases)
            fp = info.get("%s_%s_floor_probed" % (regime, lst))
            if fp and probed and int(fp) != probed:
                print("    warning: the floor probed %s images, %d expected" % (fp, probed))
            if limit is not None:
                target("%s, default / fastest parallel floor <= %.2f, %s" %
                       (floor_title(regime, info), limit, case), rb, limit)
            if regime == "pwarm":
                target("%s, -j1 / serial floor with pixdim's calls <= %.2f, %s" %
                       (floor_title(regime, info), ONE_JOB_FLOOR_MAX, case), r1,
                       ONE_JOB_FLOOR_MAX, na=not has_jobs)
        if regime.startswith("slow"):
            print("  shim check: %s opens slowed in one run of the floor (%s probed, and the "
                  "listing's open of the directory)" % (info.get(regime + "_slowed"), probed))
        if regime == "cold" and work:
            evict_summary(work)
        if regime == "pwarm" and work:
            calls_summary(work, has_jobs)
        print()
    if instr:
        entries = int(info.get("instr_files", "0") or 0)
        tool_ir = info.get("instr_tool-j1")
        floor_ir = info.get("instr_pf1")
        per = lambda v: None if not v or not entries else int(v) / entries
        pt, pf = per(tool_ir), per(floor_ir)
        print("Instructions (valgrind --tool=callgrind; load does not change them), %s entries, "
              "each naming an image:" % "{:,}".format(entries))
        print("  pixdim -j1 %s, %s an entry; floor -j 1 %s, %s an entry; ratio %s" %
              (fmt_int(tool_ir), fmt(pt, "", "%.0f"), fmt_int(floor_ir), fmt(pf, "", "%.0f"),
               fmt(ratio(pt, pf), "", "%.2f")))
        if work and entries:
            top = callgrind_top(os.path.join(work, "callgrind-tool-j1.out.annotated"), 12)
            if top:
                print("  pixdim -j1, functions by their own instructions (an entry):")
                for ir, name in top:
                    print("    %7.0f  %s" % (ir / entries, name))
        target("instructions of pixdim -j1 <= %d an entry" % INSTRUCTIONS_PER_ENTRY_MAX, pt,
               INSTRUCTIONS_PER_ENTRY_MAX, form="%.0f", na=not has_jobs)
        print()


def compress(counts):
    """1 2 3 4 8 -> 1-4,8"""
    v = [int(x) for x in counts.split()]
    out, i = [], 0
    while i < len(v):
        j = i
        while j + 1 < len(v) and v[j + 1] == v[j] + 1:
            j += 1
        out.append(str(v[i]) if i == j else "%d-%d" % (v[i], v[j]))
        i = j + 1
    return ",".join(out)


def fmt_int(v):
    return "-" if not v else "{:,}".format(int(v))


def callgrind_top(path, n):
    """The first n (instructions, function) of callgrind_annotate's table."""
    rows, table = [], False
    line_re = re.compile(r"^\s*([\d,]+)\s+\([\s\d.]+%\)\s+(.*)$")
    try:
        with open(path, encoding="latin-1") as f:
            for line in f:
                if "file:function" in line:
                    table = True
                    continue
                m = line_re.match(line) if table else None
                if m:
                    name = re.sub(r" \[[^]]*\]$", "", m.group(2))
                    name = name.split(":", 1)[1] if ":" in name else name
                    rows.append((int(m.group(1).replace(",", "")), short_function(name)))
                    if len(rows) == n:
                        break
                elif table and rows and not line.strip():
                    break
    except OSError:
        return []
    return rows


def short_function(name):
    """A C++ function's name without its parameter list."""
    end = name.rstrip()
    if end.endswith(" const"):
        end = end[:-6]
    if not end.endswith(")"):
        return name[:100]
    depth = 0
    for i in range(len(end) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(end[i], 0)
        if depth == 0:
            return end[:i][:100]
    return name[:100]


def evict_summary(work):
    runs = left = 0
    worst_pages = worst_files = 0
    files = None
    try:
        with open(os.path.join(work, "evict.tsv")) as f:
            for line in f:
                d = kv(line.split("\t")[-1])
                if "files" not in d:
                    continue
                runs += 1
                files = d["files"]
                if int(d["resident_pages"]):
                    left += 1
                    worst_pages = max(worst_pages, int(d["resident_pages"]))
                    worst_files = max(worst_files, int(d["resident_files"]))
    except OSError:
        return
    if left:
        print("  page cache NOT all dropped: in %d of %d runs pages were left in memory (at most "
              "%d pages of %d files, of %s files); those runs were partly warm" %
              (left, runs, worst_pages, worst_files, files))
    else:
        print("  page cache dropped before each of the %d runs: %s files (the images and the list), "
              "mincore found none of their pages in memory" % (runs, files))


def calls_summary(work, has_jobs):
    a = strace_counts(os.path.join(work, "calls-tool-j1.txt"))
    b = strace_counts(os.path.join(work, "calls-pf1.txt"))
    if a is None or b is None:
        return
    print("  system calls (strace -f -c, same case), pixdim%s / floor -j 1, by count:" %
          (" -j1" if has_jobs else ""))
    names = sorted(set(a) | set(b), key=lambda k: (-max(a.get(k, 0), b.get(k, 0)), k))
    cells = ["%s %d/%d" % (k, a.get(k, 0), b.get(k, 0)) for k in names]
    for i in range(0, len(cells), 6):
        print("    " + ", ".join(cells[i:i + 6]))


if __name__ == "__main__":
    main()
