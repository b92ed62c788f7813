#!/usr/bin/python3
"""Writes a JPEG-frame movie: "MJA", the flags byte (1 when every frame has an
alpha JPEG), the frame rate as a little-endian u32, then for each frame the
colour JPEG's size and bytes and, with alpha, the alpha JPEG's size and bytes.

  make_mja.py OUT FPS COLOUR_DIR [ALPHA_DIR]

The frames are the .jpg files of COLOUR_DIR in name order; ALPHA_DIR holds
grey JPEGs of the same names.
"""
import os
import struct
import sys


def main():
    out, fps, colour_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    alpha_dir = sys.argv[4] if len(sys.argv) > 4 else None
    names = sorted(n for n in os.listdir(colour_dir) if n.endswith(".jpg"))
    data = bytearray(b"MJA" + bytes([1 if alpha_dir else 0]) + struct.pack("<I", fps))
    for name in names:
        colour = open(os.path.join(colour_dir, name), "rb").read()
        data += struct.pack("<I", len(colour)) + colour
        if alpha_dir:
            alpha = open(os.path.join(alpha_dir, name), "rb").read()
            data += struct.pack("<I", len(alpha)) + alpha
    open(out, "wb").write(bytes(data))


if __name__ == "__main__":
    main()
