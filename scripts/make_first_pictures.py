#!/usr/bin/python3
"""Draws the pictures of the first game (games/first): the background, the
message window's frame, the choice bar, the click mark and the menu's two
buttons, from plain shapes and the words of a DejaVu face (fonts-dejavu), so
they are the project's own work (games/first/LICENSE.txt).

    make_first_pictures.py OUTPUT_DIR
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

# The demo's rounded panels, drawn the same way.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_demo_pictures import rounded  # noqa: E402

W, H = 800, 600
GOLD = (226, 204, 150, 255)
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def background():
    image = Image.new("RGB", (W, H))
    draw = ImageDraw.Draw(image)
    # An evening sky in bands, a low sun, two hills and a road that forks.
    top, bottom = (40, 52, 110), (236, 150, 96)
    bands = 12
    for i in range(bands):
        t = i / (bands - 1)
        colour = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
        draw.rectangle((0, i * 330 // bands, W, (i + 1) * 330 // bands), fill=colour)
    draw.ellipse((520, 230, 620, 330), fill=(255, 214, 140))
    draw.polygon([(0, 600), (0, 300), (260, 270), (520, 320), (800, 290), (800, 600)], fill=(70, 110, 70))
    draw.polygon([(0, 600), (0, 360), (300, 330), (800, 380), (800, 600)], fill=(54, 90, 58))
    draw.polygon([(370, 600), (430, 600), (408, 420), (394, 420)], fill=(196, 170, 120))
    draw.polygon([(394, 424), (408, 424), (250, 340), (240, 344)], fill=(196, 170, 120))
    draw.polygon([(394, 424), (408, 424), (570, 346), (560, 342)], fill=(196, 170, 120))
    return image


def mark():
    # A small triangle pointing down: the click mark that follows the text.
    scale = 4
    image = Image.new("RGBA", (14 * scale, 12 * scale), (0, 0, 0, 0))
    ImageDraw.Draw(image).polygon([(0, 0), (14 * scale, 0), (7 * scale, 12 * scale)], fill=GOLD)
    return image.resize((14, 12), Image.LANCZOS)


def menu_button(word):
    # A panel of the frame's colours with its word in the middle.
    image = rounded((140, 44), 12, (14, 22, 46, 235), GOLD, 2)
    draw = ImageDraw.Draw(image)
    draw.text((70, 22), word, font=ImageFont.truetype(FONT, 22), fill=(255, 255, 255, 255), anchor="mm")
    return image


def main():
    out = sys.argv[1]
    background().save(f"{out}/bg.png", optimize=True)
    rounded((760, 170), 16, (14, 22, 46, 210), GOLD, 3).save(f"{out}/frame.png", optimize=True)
    rounded((360, 28), 10, (44, 64, 104, 230), (190, 200, 230, 255), 2).save(f"{out}/button.png", optimize=True)
    mark().save(f"{out}/mark.png", optimize=True)
    menu_button("Save").save(f"{out}/save.png", optimize=True)
    menu_button("Load").save(f"{out}/load.png", optimize=True)


if __name__ == "__main__":
    main()
