"""Checks a line of text laid out and drawn by the engine against PIL.

usage: pil_text_line.py FONT LINES_FILE [OURS_RAW WIDTH HEIGHT OUT_DIR]

LINES_FILE holds one line per laid-out character: "SIZE KERNING X CODE" (the
character's pen position in the engine's layout). For each size the engine's
positions must be the running sums of PIL's getlength plus the kerning; every
mismatch is printed. With OURS_RAW (the engine's drawing of the size-24 line
as 8-bit grey, WIDTH x HEIGHT) PIL draws the same characters at the engine's
positions, on the baseline that matches best, and both pictures are written
to OUT_DIR as ours.png and pil.png; the baseline is printed.
"""
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFont


def main():
    font_file, lines_file = sys.argv[1], sys.argv[2]
    rows = []
    with open(lines_file) as f:
        for line in f:
            size, kerning, x, code = line.split()
            rows.append((int(size), float(kerning), float(x), int(code)))
    bad = 0
    fonts = {}
    expected = {}
    for size, kerning, x, code in rows:
        if size not in fonts:
            fonts[size] = ImageFont.truetype(font_file, size, layout_engine=ImageFont.Layout.BASIC)
            expected[size] = 0.0
        if abs(expected[size] - x) > 1e-3:
            print("size %d U+%04X: ours %g, PIL %g" % (size, code, x, expected[size]))
            bad += 1
            expected[size] = x  # report each step once
        expected[size] += fonts[size].getlength(chr(code)) + kerning
    if len(sys.argv) > 3:
        raw, width, height, out = sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
        with open(raw, "rb") as f:
            ours = Image.frombytes("L", (width, height), f.read())
        ours.save(out + "/ours.png")
        best = None
        for baseline in range(height):
            pil = Image.new("L", (width, height), 0)
            draw = ImageDraw.Draw(pil)
            for size, kerning, x, code in rows:
                if size == 24:
                    draw.text((x, baseline), chr(code), font=fonts[24], fill=255, anchor="ls")
            diff = sum(ImageChops.difference(ours, pil).point(lambda v: 255 if v > 64 else 0).histogram()[255:])
            if best is None or diff < best[0]:
                best = (diff, baseline, pil)
        best[2].save(out + "/pil.png")
        print("baseline %d" % best[1])
    return 1 if bad else 0


sys.exit(main())
