"""Draws characters with PIL's ImageFont (FreeType, hinted) at an em size in
pixels and prints, per request line "PATH EM_PIXELS CODE", the advance in
pixels, the ink box relative to the pen on the baseline and the ink's grey
levels row by row:

    ADVANCE xmin ymin xmax ymax HEX      (ADVANCE - for no ink)

usage: pil_masks.py REQUESTS
"""
import sys
from PIL import Image, ImageDraw, ImageFont

fonts = {}
out = []
for line in open(sys.argv[1]):
    path, size, code = line.split()
    size = int(size)
    if (path, size) not in fonts:
        fonts[(path, size)] = ImageFont.truetype(path, size, layout_engine=ImageFont.Layout.BASIC)
    font = fonts[(path, size)]
    character = chr(int(code, 0))
    advance = font.getlength(character)
    image = Image.new("L", (size * 4, size * 4), 0)
    pen = (size, size * 3)
    ImageDraw.Draw(image).text(pen, character, font=font, fill=255, anchor="ls")
    box = image.getbbox()
    if not box:
        out.append("%g -" % advance)
        continue
    ink = image.crop(box).tobytes().hex()
    out.append("%g %d %d %d %d %s" % (advance, box[0] - pen[0], box[1] - pen[1], box[2] - pen[0], box[3] - pen[1], ink))
sys.stdout.write("\n".join(out) + "\n")
