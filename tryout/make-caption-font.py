#!/usr/bin/env python3
"""Renders the caption font of the sample service: DejaVu Sans Bold glyphs side by side in one grey
PNG row, white on black, with a tEXt chunk "glyphs" that lists each glyph's code point (hex), left
edge and width. Needs ImageMagick's convert and fonts-dejavu-core, which the try-out itself does not:
    tryout/make-caption-font.py tryout/caption-font.png"""
import os
import pathlib
import struct
import subprocess
import sys
import zlib

SIZE = 32
HEIGHT = 39   # ImageMagick's line height for DejaVu Sans Bold at 32 points
CHARS = ([chr(c) for c in range(0x20, 0x7F)] + [chr(c) for c in range(0xA1, 0x100) if c != 0xAD]
         + [chr(c) for c in range(0x400, 0x460)] + list("–—‘’“”„…№€"))


def glyph(char):
    if char == " ":
        width = SIZE * 11 // 32
        return width, HEIGHT, bytes(width * HEIGHT)
    text = {"%": "%%", "@": "\\@", "\\": "\\\\"}.get(char, char)
    env = dict(os.environ, LC_ALL="C.UTF-8")
    command = ["convert", "-background", "black", "-fill", "white", "-font", "DejaVu-Sans-Bold",
               "-pointsize", str(SIZE), "label:" + text]
    size = subprocess.run(command + ["-format", "%w %h", "info:"], env=env, check=True,
                          capture_output=True, text=True).stdout.split()
    pixels = subprocess.run(command + ["-depth", "8", "gray:-"], env=env, check=True, capture_output=True).stdout
    return int(size[0]), int(size[1]), pixels


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main():
    glyphs = [(c,) + glyph(c) for c in CHARS]
    height = glyphs[0][2]
    assert all(g[2] == height for g in glyphs), "glyphs of different heights"
    width = sum(g[1] for g in glyphs)
    rows = []
    for y in range(height):
        row = b"".join(g[3][y * g[1]:(y + 1) * g[1]] for g in glyphs)
        rows.append(b"\0" + row)
    index, x = [], 0
    for c, w, _, _ in glyphs:
        index.append("%x:%d:%d" % (ord(c), x, w))
        x += w
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
           + chunk(b"tEXt", b"glyphs\0" + " ".join(index).encode())
           + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    pathlib.Path(sys.argv[1]).write_bytes(png)


main()
