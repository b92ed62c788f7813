#!/usr/bin/python3
"""Draws the pictures of the first game (games/first): the background, the
message window's frame and the choice bar, from plain shapes, so they are
the project's own work (games/first/LICENSE.txt).

    make_first_pictures.py OUTPUT_DIR
"""
import os
import sys

from PIL import Image, ImageDraw

# The demo's rounded panels, drawn the same way.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_demo_pictures import rounded  # noqa: E402

W, H = 800, 600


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


def main():
    out = sys.argv[1]
    background().save(f"{out}/bg.png", optimize=True)
    rounded((760, 170), 16, (14, 22, 46, 210), (226, 204, 150, 255), 3).save(f"{out}/frame.png", optimize=True)
    rounded((360, 28), 10, (44, 64, 104, 230), (190, 200, 230, 255), 2).save(f"{out}/button.png", optimize=True)


if __name__ == "__main__":
    main()
