#!/usr/bin/env python3
"""What runs of pixdim do to the real lists: lines changed, words damaged,
lines probed, and what a second run changes, for one or more builds.

    tests/realists_figures.py [--lists DIR] [--auto] NAME=PIXDIM [NAME=PIXDIM ...]

DIR defaults to the shared folder beside the project (as the tests find it).
Each list of DIR/sources.tsv is run with the switch it names, in a scratch
copy, twice over: with a GIF made for every entry and for the entries whose
names end in .GIF only. An entry, for the images, is any line whose columns
1-12 hold one word: the widest reading, so that every build gets the same
images. Prints a Markdown table.

With --auto each list is run with --layout auto instead of its switch; the
table then also gives the layout chosen and the GIF entries tagged (a tag
inserted after the name that begins the line) of those whose line begins
with the name of a GIF, and a word counts as moved when it leaves its line
for one that does not begin with a blank (the continuation lines of every
layout do).
"""

import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = b"GIF resolutions added by PIXDIM ver"
TAG = re.compile(rb"^\[\d+x\d+x\d+\]$")


def dos_lines(data):
    """The lines as the reader takes them (tests/support/line_model.h)."""
    trailing = set(b"\x1a\x00\r\n \t")
    after_text = 0
    for i, c in enumerate(data):
        if c not in trailing:
            after_text = i + 1
    kept = bytearray()
    for i, c in enumerate(data):
        if c == 0x1A and i >= after_text:
            break
        if c not in (0x1A, 0):
            kept.append(c)
    lines, i = [], 0
    while i < len(kept):
        start, ended = i, False
        stop = i
        while i < len(kept):
            c = kept[i]
            i += 1
            if c == 13 and (i - 1 == start or kept[i - 2] != 10):
                stop = i - 1
                if i < len(kept) and kept[i] == 10:
                    i += 1
                ended = True
                break
            stop = i
        line = bytes(kept[start:stop])
        if not ended:
            line = line.rstrip(b"\r\n")
        lines.append(line)
    return lines


def words(lines):
    out = []
    for n, line in enumerate(lines):
        for m in re.finditer(rb"[^ \t]+", line):
            # With --auto, the "|" or "+" a continuation line begins with is
            # its prefix, which carried text goes after: no word.
            if AUTO and m.group() in (b"|", b"+") and line[: m.start()].strip(b" \t") == b"" \
                    and m.start() > 0:
                continue
            out.append((m.group(), n, m.start() + 1))
    return out


AUTO = False


def continuation_shaped(line, column):
    if AUTO:
        return line[:1] in (b" ", b"\t") and line.strip(b" \t") != b""
    return len(line) >= column and line[: column - 1].strip(b" ") == b""


def damage(before, after, column, tagged_names):
    """Words joined, split, dropped (or changed) and moved."""
    before = [l for l in before if not l.startswith(MARKER)]
    if after and after[-1].startswith(MARKER):
        after = after[:-1]
    was = words(before)
    is_ = []
    for w, line, col in words(after):
        first = re.match(rb"[^ \t]+", after[line])
        inserted = (TAG.match(w) and (col == 35 or AUTO) and first and first.start() == 0
                    and first.group().lower() in tagged_names and col > first.end())
        if not inserted:
            is_.append((w, line, col))
    counts = {"joined": 0, "split": 0, "dropped": 0, "moved": 0,
              "tags": len(words(after)) - len(is_)}
    went = {}
    matcher = difflib.SequenceMatcher(None, [w for w, _, _ in was], [w for w, _, _ in is_],
                                      autojunk=False)
    for op, i1, i2, j1, j2 in matcher.get_opcodes():
        if op == "equal":
            for k in range(i2 - i1):
                went[i1 + k] = is_[j1 + k][1]
            continue
        a = b"".join(w for w, _, _ in was[i1:i2])
        b = b"".join(w for w, _, _ in is_[j1:j2])
        if op == "replace" and a == b:
            counts["joined" if j2 - j1 < i2 - i1 else "split"] += i2 - i1
        else:
            counts["dropped"] += i2 - i1
    first = None
    for k, (w, line, col) in enumerate(was):
        if first is None or was[first][1] != line:
            first = k
        if k not in went or first not in went:
            continue
        if went[k] != went[first] and (
                col < column or not continuation_shaped(after[went[k]], column)):
            counts["moved"] += 1
    return counts


def changed_lines(a, b):
    matcher = difflib.SequenceMatcher(None, a, b, autojunk=False)
    return sum(i2 - i1 for op, i1, i2, _, _ in matcher.get_opcodes() if op != "equal")


def entry_names(lines):
    names = set()
    for line in lines:
        field = line[:12].split()
        if len(field) == 1 and not re.search(rb"[/\\:]", field[0]) and field[0] not in (b".", b".."):
            names.add(field[0])
    return names


def gif(name):
    h = 2166136261
    for c in name.lower():
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    w, hh = 1 + h % 4000, 1 + (h >> 12) % 3000
    return b"GIF89a" + bytes([w & 255, w >> 8, hh & 255, hh >> 8, (h >> 24) & 255, 0, 0])


def run(pixdim, directory, args):
    result = subprocess.run([pixdim, "-v"] + args, cwd=directory, capture_output=True)
    out = result.stdout.decode("latin1").splitlines()
    layout = ""
    if out and ": layout " in out[0]:
        layout = out.pop(0).split(": layout ", 1)[1].split(" (")[0]
    summary = out[-1] if result.returncode == 0 and out else ""
    counts = [int(n) for n in re.findall(r"(\d+) (?:tagged|not GIF|not opened|not tagged)",
                                         summary)]
    # tagged, already tagged (not probed), not GIF, not opened, layout
    probed = sum(counts) - (counts[1] if len(counts) > 1 else 0)
    return result.returncode, out[:-1], probed, layout


def figures(pixdim, path, switch, only_gifs):
    data = open(path, "rb").read()
    lines = dos_lines(data)
    column = 34 if switch == "/s" else 35
    with tempfile.TemporaryDirectory() as scratch:
        shutil.copyfile(path, os.path.join(scratch, "FILES.LST"))
        os.mkdir(os.path.join(scratch, "GIFS"))
        made = set()
        for name in entry_names(lines):
            if only_gifs and not name.lower().endswith(b".gif"):
                continue
            with open(os.path.join(os.fsencode(scratch), b"GIFS", name), "wb") as image:
                image.write(gif(name))
            made.add(name.lower())
        args = ["files.lst", "gifs"] + (["--layout", "auto"] if AUTO else [switch] if switch else [])
        status, out, probed, layout = run(pixdim, scratch, args)
        if status != 0:
            return None
        first = open(os.path.join(scratch, "FILES.LST"), "rb").read()
        after = dos_lines(first)
        tagline = after[-1:] if after and after[-1].startswith(MARKER) else []
        changed = changed_lines(lines, after[: len(after) - len(tagline)])
        hurt = damage(lines, after, column, made)
        status2, out2, _, _ = run(pixdim, scratch, args)
        # Lines that can be entries of some layout: one word in columns 1-12,
        # column 13 blank.
        gif_lines = sum(1 for line in lines
                        if len(line[:12].split()) == 1 and line[12:13] in (b"", b" ", b"\t")
                        and line[:12].split()[0].lower() in made)
        second = open(os.path.join(scratch, "FILES.LST"), "rb").read()
        again = changed_lines(dos_lines(first), dos_lines(second))
        return {
            "lines": len(lines), "changed": changed, "damage": hurt, "probed": probed,
            "messages": len(out), "again": again, "again_out": out2 != out,
            "layout": layout, "gif_lines": gif_lines,
        }


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    folder = os.path.join(here, "..", "..", "shared", "realists")
    builds = []
    global AUTO
    for arg in argv:
        if arg == "--auto":
            AUTO = True
        elif arg.startswith("--lists="):
            folder = arg.split("=", 1)[1]
        else:
            name, binary = arg.split("=", 1)
            builds.append((name, binary))
    rows = open(os.path.join(folder, "sources.tsv")).read().splitlines()[1:]
    extra = " layout | GIF entries tagged |" if AUTO else ""
    print("| list | images | build |" + extra + " lines changed | words joined / split / dropped "
          "/ moved | lines probed (per-image lines) | second run: lines changed, output changed |")
    print("|---|---|---|" + ("---|---|" if AUTO else "") + "---|---|---|---|")
    for row in rows:
        fields = row.split("\t")
        file, switch = fields[0], fields[4] if len(fields) > 4 else ""
        for only_gifs in (False, True):
            for name, binary in builds:
                f = figures(binary, os.path.join(folder, file), switch, only_gifs)
                images = ".GIF entries" if only_gifs else "every entry"
                if f is None:
                    print(f"| {file} {switch} | {images} | {name} | refused | | | |"
                          + (" | |" if AUTO else ""))
                    continue
                d = f["damage"]
                more = f" {f['layout']} | {d['tags']} of {f['gif_lines']} |" if AUTO else ""
                print(f"| {file} {switch} | {images} | {name} |{more} {f['changed']} of {f['lines']} "
                      f"| {d['joined']} / {d['split']} / {d['dropped']} / {d['moved']} "
                      f"| {f['probed']} ({f['messages']}) "
                      f"| {f['again']}, {'yes' if f['again_out'] else 'no'} |")


if __name__ == "__main__":
    main(sys.argv[1:])
