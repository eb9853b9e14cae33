#!/usr/bin/env python3
"""Lays out the picture-format benchmark's directories from a folder of seeds.

    formats_gen.py SEEDS WORK FILES

SEEDS holds small pictures of every format (made by bench/formats from
installed ones), named FORMAT_anything.EXT. WORK receives:

  mixed/PICS     FILES pictures, the seeds taken in turn (so every format and
                 depth comes as often as the others), named P000000.EXT;
  mixed/FILES.LST and masters/mixed.lst, one entry for each;
  gif/PICS       FILES GIFs, the GIF seeds in turn, under the same names with
                 .GIF, and gif/FILES.LST, masters/gif.lst: today's run;
  jpeg/PICS      the JPEGs of the mix alone, and their list: to count the
                 JPEG probe's reads;
  masters/peer.names, the mix's names one a line, for the peers.

Only the Python standard library is used.
"""

import os
import sys


def entry(name, i):
    return "%-14s%8d  01-02-93  picture number %d\r\n" % (name, 4096 + i, i)


def main():
    seeds_dir, work, files = sys.argv[1], sys.argv[2], int(sys.argv[3])
    seeds = []
    for name in sorted(os.listdir(seeds_dir)):
        fmt = name.split("_", 1)[0]
        ext = os.path.splitext(name)[1].upper()
        with open(os.path.join(seeds_dir, name), "rb") as f:
            seeds.append((fmt, ext, f.read()))
    gifs = [s for s in seeds if s[0] == "gif"]
    if not seeds or not gifs:
        sys.exit("formats_gen.py: no seeds, or no GIF among them")
    for sub in ("mixed/PICS", "gif/PICS", "jpeg/PICS", "masters"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    mixed, gif, jpeg, names = [], [], [], []
    counts = {}
    for i in range(files):
        fmt, ext, data = seeds[i % len(seeds)]
        name = "P%06d%s" % (i, ext)
        counts[fmt] = counts.get(fmt, 0) + 1
        with open(os.path.join(work, "mixed/PICS", name), "wb") as f:
            f.write(data)
        mixed.append(entry(name, i))
        names.append(name + "\n")
        if fmt == "jpeg":
            with open(os.path.join(work, "jpeg/PICS", name), "wb") as f:
                f.write(data)
            jpeg.append(entry(name, i))
        gif_name = "P%06d.GIF" % i
        with open(os.path.join(work, "gif/PICS", gif_name), "wb") as f:
            f.write(gifs[i % len(gifs)][2])
        gif.append(entry(gif_name, i))
    for lst, lines in (("mixed", mixed), ("gif", gif), ("jpeg", jpeg)):
        text = "".join(lines).encode("ascii")
        for path in (os.path.join(work, lst, "FILES.LST"),
                     os.path.join(work, "masters", lst + ".lst")):
            with open(path, "wb") as f:
                f.write(text)
    with open(os.path.join(work, "masters/peer.names"), "w") as f:
        f.writelines(names)
    print(" ".join("%s=%d" % kv for kv in sorted(counts.items())))


if __name__ == "__main__":
    main()
