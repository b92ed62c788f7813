"""Makes a pre-rendered font file (.rft) with PIL: one grey PNG per character
cell (the character's advance wide, the size high), drawn from a TrueType
font.

usage: make_rft.py OUTPUT KIND FONT SIZE TEXT
  KIND  rft1 (Shift_JIS codes) or rft3-utf8 (UTF-16 codes, with an INI header)
  TEXT  the characters to draw (UTF-8); the others have no image

Prints one line per drawn character: the code in hexadecimal and the PNG's
grey levels in hexadecimal, row by row.
"""
import io
import struct
import sys
from PIL import Image, ImageDraw, ImageFont

SJIS_RANGES = [(0x21, 0x7E), (0xA1, 0xDF), (0x8140, 0x9FFC), (0xE040, 0xEAA4), (0xF040, 0xF9FC)]
UNICODE_RANGES = [(0x0000, 0x0000), (0x21, 0x7E), (0x80, 0xD7FF), (0xE000, 0xFFFF)]


def code_of(character, kind):
    if kind == "rft1":
        raw = character.encode("cp932")
        return raw[0] if len(raw) == 1 else (raw[0] << 8) | raw[1]
    return ord(character)


def main():
    output, kind, font_path, size, text = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
    font = ImageFont.truetype(font_path, size)
    ranges = SJIS_RANGES if kind == "rft1" else UNICODE_RANGES
    entries = {}
    report = []
    if kind == "rft3-utf8":
        entries[0] = b"[FONT]\r\nCHARSET=UTF-8\r\nUNDERSCORE_SIZE=1\r\nUNDERSCORE_POSITION=%d\r\n" % (size - 2)
    for character in text:
        width = max(1, round(font.getlength(character)))
        image = Image.new("L", (width, size), 0)
        ImageDraw.Draw(image).text((0, 0), character, font=font, fill=255)
        png = io.BytesIO()
        image.save(png, "PNG")
        code = code_of(character, kind)
        entries[code] = png.getvalue()
        report.append("%x %s" % (code, image.tobytes().hex()))
    count = sum(end - start + 1 for start, end in ranges)
    index = bytearray()
    blobs = bytearray()
    base = 4 + 8 * count
    for start, end in ranges:
        for code in range(start, end + 1):
            data = entries.get(code, b"")
            index += struct.pack("<II", base + len(blobs) if data else 0, len(data))
            blobs += data
    magic = b"rft1" if kind == "rft1" else b"rft3"
    with open(output, "wb") as out:
        out.write(magic + bytes(index) + bytes(blobs))
    print("\n".join(report))


main()
