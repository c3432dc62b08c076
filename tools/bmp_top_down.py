#!/usr/bin/env python3
"""Writes an uncompressed bottom-up BMP file as the same picture stored
top-down (its height negated, its rows turned round) on standard output.

    bmp_top_down.py IN.bmp > OUT.bmp
"""
import struct
import sys

f = open(sys.argv[1], "rb").read()
offset = struct.unpack_from("<I", f, 10)[0]
w, h = struct.unpack_from("<ii", f, 18)
row = (w * struct.unpack_from("<H", f, 28)[0] + 31) // 32 * 4
rows = [f[offset + k * row:offset + (k + 1) * row] for k in range(h)]
sys.stdout.buffer.write(f[:22] + struct.pack("<i", -h) + f[26:offset] + b"".join(reversed(rows)))
