#!/usr/bin/env python3
"""Writes the image files that the example FILES.LST names into GIFS/.

Each GIF is small but complete: header, logical screen descriptor, global
colour table, one full-screen image (a few horizontal bands of colour, LZW
coded) and the trailer. VIEWER.ZIP is an empty ZIP archive, a file in the
image directory that is not a GIF. The results are committed; run this again
only to change them.
"""

import os
import struct
import sys

# name, GIF version, width, height, colour bits, colours of the bands (RGB)
IMAGES = [
    ("SUNSET.GIF", b"89a", 640, 480, 8,
     [(255, 200, 80), (250, 140, 40), (200, 70, 40), (40, 40, 90)]),
    ("HARBOR.GIF", b"89a", 640, 480, 8,
     [(150, 190, 230), (120, 160, 200), (60, 90, 130), (30, 50, 80)]),
    ("CASTLE.GIF", b"89a", 800, 600, 8,
     [(170, 210, 250), (140, 140, 150), (90, 140, 60), (40, 90, 40)]),
    ("FOREST.GIF", b"87a", 320, 200, 4,
     [(200, 230, 200), (60, 140, 60), (30, 90, 30), (80, 60, 30)]),
    ("MOON.GIF", b"89a", 640, 350, 4,
     [(10, 10, 40), (20, 20, 60), (240, 240, 220), (30, 40, 30)]),
]

# An empty ZIP archive: just the end-of-central-directory record.
EMPTY_ZIP = b"PK\x05\x06" + bytes(18)


class BitWriter:
    """Packs codes least significant bit first, as GIF's LZW data wants."""

    def __init__(self):
        self.data = bytearray()
        self.bits = 0
        self.count = 0

    def write(self, code, width):
        self.bits |= code << self.count
        self.count += width
        while self.count >= 8:
            self.data.append(self.bits & 0xFF)
            self.bits >>= 8
            self.count -= 8

    def finish(self):
        if self.count > 0:
            self.data.append(self.bits & 0xFF)
        return bytes(self.data)


def lzw(pixels, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    out = BitWriter()
    width = min_code_size + 1
    table = {}
    next_code = end + 1
    out.write(clear, width)
    code = None
    for pixel in pixels:
        if code is None:
            code = pixel
            continue
        key = (code, pixel)
        if key in table:
            code = table[key]
            continue
        out.write(code, width)
        if next_code < 4095:
            table[key] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            # The table is full: start afresh, as every decoder expects.
            out.write(clear, width)
            table = {}
            next_code = end + 1
            width = min_code_size + 1
        code = pixel
    out.write(code, width)
    out.write(end, width)
    return out.finish()


def sub_blocks(data):
    blocks = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        blocks.append(len(chunk))
        blocks += chunk
    blocks.append(0)
    return bytes(blocks)


def gif(version, width, height, colour_bits, bands):
    colours = 1 << colour_bits
    palette = bytearray()
    for i in range(colours):
        palette += bytes(bands[i] if i < len(bands) else (0, 0, 0))
    n = colour_bits - 1
    packed = 0x80 | (n << 4) | n  # global colour table of 2^(n+1) entries
    screen = struct.pack("<HHBBB", width, height, packed, 0, 0)
    pixels = bytearray()
    for y in range(height):
        pixels += bytes([y * len(bands) // height]) * width
    descriptor = b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    min_code_size = max(2, colour_bits)
    image = bytes([min_code_size]) + sub_blocks(lzw(pixels, min_code_size))
    return b"GIF" + version + screen + bytes(palette) + descriptor + image + b"\x3b"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = os.path.join(here, "GIFS")
    os.makedirs(target, exist_ok=True)
    for name, version, width, height, bits, bands in IMAGES:
        with open(os.path.join(target, name), "wb") as f:
            f.write(gif(version, width, height, bits, bands))
    with open(os.path.join(target, "VIEWER.ZIP"), "wb") as f:
        f.write(EMPTY_ZIP)
    return 0


if __name__ == "__main__":
    sys.exit(main())
