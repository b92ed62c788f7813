#!/usr/bin/python3
"""Draws the demo's pictures: the backgrounds of its scenes, the message
window, the name box, the choice bar and the menu's panel
(games/demo/s00_*.png). Everything is drawn here
from shapes and seeded noise, so the pictures are the project's own work.

    make_demo_pictures.py OUTPUT_DIR
"""
import math
import random
import sys

from PIL import Image, ImageDraw, ImageFilter

W, H = 1280, 720


def gradient(top, bottom, size=(W, H)):
    image = Image.new("RGB", size)
    draw = ImageDraw.Draw(image)
    for y in range(size[1]):
        t = y / (size[1] - 1)
        draw.line([(0, y), (size[0], y)], fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    return image


def hills(image, base, amplitude, colour, phase, waves=2.0):
    draw = ImageDraw.Draw(image)
    points = [(0, H)]
    for x in range(0, W + 8, 8):
        y = base - amplitude * math.sin(phase + waves * math.pi * x / W) - amplitude * 0.3 * math.sin(phase * 3 + 5.0 * math.pi * x / W)
        points.append((x, y))
    points.append((W, H))
    draw.polygon(points, fill=colour)


def soft_ellipses(image, boxes, colour, blur):
    layer = Image.new("RGBA", image.size, colour[:3] + (0,))
    draw = ImageDraw.Draw(layer)
    for box in boxes:
        draw.ellipse(box, fill=colour)
    layer = layer.filter(ImageFilter.GaussianBlur(blur))
    image.paste(layer, (0, 0), layer)


def clouds(image, rng, count, top, bottom):
    boxes = []
    for _ in range(count):
        cx, cy = rng.uniform(0, W), rng.uniform(top, bottom)
        for _ in range(5):
            w, h = rng.uniform(80, 160), rng.uniform(30, 60)
            x, y = cx + rng.uniform(-90, 90), cy + rng.uniform(-15, 15)
            boxes.append((x - w / 2, y - h / 2, x + w / 2, y + h / 2))
    soft_ellipses(image, boxes, (255, 255, 255, 200), 8)


def tree(draw, x, y, size, leaf, trunk):
    draw.rectangle((x - size * 0.08, y - size * 0.5, x + size * 0.08, y), fill=trunk)
    for dx, dy, r in ((0, -0.75, 0.38), (-0.22, -0.55, 0.3), (0.22, -0.55, 0.3)):
        cx, cy, rr = x + dx * size, y + dy * size, r * size
        draw.ellipse((cx - rr, cy - rr, cx + rr, cy + rr), fill=leaf)


def meadow(rng):
    image = gradient((118, 178, 232), (214, 236, 246))
    soft_ellipses(image, [(980, 70, 1100, 190)], (255, 246, 200, 255), 6)
    clouds(image, rng, 4, 80, 260)
    hills(image, 430, 40, (130, 176, 120), 0.5)
    hills(image, 500, 30, (96, 152, 92), 2.0, 3.0)
    hills(image, 580, 20, (70, 128, 74), 4.0, 4.0)
    draw = ImageDraw.Draw(image)
    for _ in range(14):
        tree(draw, rng.uniform(0, W), rng.uniform(470, 560), rng.uniform(40, 70), (56, 110, 62), (92, 70, 50))
    for _ in range(220):
        x, y = rng.uniform(0, W), rng.uniform(560, H)
        colour = rng.choice([(250, 240, 130), (250, 250, 250), (240, 170, 190)])
        draw.ellipse((x - 2, y - 2, x + 2, y + 2), fill=colour)
    return image


def crossroads(rng):
    image = gradient((160, 196, 236), (236, 228, 210))
    clouds(image, rng, 3, 60, 220)
    hills(image, 400, 30, (140, 170, 120), 1.0)
    hills(image, 450, 20, (110, 150, 96), 3.0, 3.0)
    draw = ImageDraw.Draw(image)
    ground = [(0, 440), (W, 440), (W, H), (0, H)]
    draw.polygon(ground, fill=(98, 146, 84))
    # The road comes towards the viewer and forks in two.
    road = (212, 190, 150)
    draw.polygon([(560, H), (720, H), (660, 560), (620, 560)], fill=road)
    draw.polygon([(620, 566), (660, 566), (380, 440), (350, 440)], fill=road)
    draw.polygon([(620, 566), (660, 566), (930, 440), (900, 440)], fill=road)
    for x, y, s in ((200, 470, 90), (120, 520, 110), (1080, 480, 100), (1180, 540, 120), (800, 450, 60), (470, 452, 50)):
        tree(draw, x, y, s, (60, 112, 66), (96, 72, 52))
    # A signpost at the fork.
    draw.rectangle((686, 470, 694, 566), fill=(110, 80, 50))
    draw.polygon([(620, 478), (686, 478), (686, 498), (620, 498), (608, 488)], fill=(176, 130, 80))
    draw.polygon([(694, 488), (760, 488), (772, 498), (760, 508), (694, 508)], fill=(176, 130, 80))
    return image


def night(rng):
    image = gradient((10, 16, 44), (48, 58, 104))
    draw = ImageDraw.Draw(image)
    for _ in range(260):
        x, y = rng.uniform(0, W), rng.uniform(0, 460)
        r = rng.choice([0.8, 1.0, 1.4, 2.0])
        level = int(rng.uniform(160, 255))
        draw.ellipse((x - r, y - r, x + r, y + r), fill=(level, level, min(255, level + 20)))
    soft_ellipses(image, [(170, 70, 290, 190)], (255, 250, 220, 255), 3)
    draw = ImageDraw.Draw(image)
    draw.ellipse((200, 60, 320, 180), fill=(14, 21, 50))
    hills(image, 520, 26, (24, 32, 56), 0.8)
    draw = ImageDraw.Draw(image)
    # A house with a lit window.
    draw.rectangle((820, 400, 1060, 560), fill=(30, 32, 50))
    draw.polygon([(800, 404), (940, 300), (1080, 404)], fill=(36, 30, 48))
    for wx in (860, 980):
        draw.rectangle((wx, 440, wx + 44, 490), fill=(255, 214, 120))
        draw.line((wx + 22, 440, wx + 22, 490), fill=(120, 90, 50), width=3)
    soft_ellipses(image, [(840, 420, 1050, 510)], (255, 200, 110, 60), 20)
    draw = ImageDraw.Draw(image)
    draw.rectangle((0, 560, W, H), fill=(20, 26, 44))
    return image


def sunset(rng):
    image = gradient((64, 40, 96), (248, 150, 90), (W, 420))
    full = Image.new("RGB", (W, H))
    full.paste(image, (0, 0))
    soft_ellipses(full, [(540, 300, 740, 500)], (255, 220, 140, 255), 6)
    draw = ImageDraw.Draw(full)
    sea = gradient((200, 110, 90), (40, 36, 80), (W, H - 420))
    full.paste(sea, (0, 420))
    for _ in range(160):
        y = rng.uniform(424, H)
        half = (1.0 - (y - 420) / (H - 420)) * 140 + 20
        x = 640 + rng.uniform(-half, half) * 1.4
        length = rng.uniform(10, 50)
        draw.line((x - length, y, x + length, y), fill=(255, 206, 150), width=2)
    clouds_layer = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    cdraw = ImageDraw.Draw(clouds_layer)
    for _ in range(6):
        x, y = rng.uniform(0, W), rng.uniform(60, 260)
        cdraw.ellipse((x - 160, y - 14, x + 160, y + 14), fill=(140, 70, 110, 150))
    clouds_layer = clouds_layer.filter(ImageFilter.GaussianBlur(6))
    full.paste(clouds_layer, (0, 0), clouds_layer)
    return full


def hall(rng):
    image = gradient((92, 60, 56), (150, 104, 82), (W, 470))
    full = Image.new("RGB", (W, H))
    full.paste(image, (0, 0))
    draw = ImageDraw.Draw(full)
    for i in range(12):
        y = 470 + i * 22
        shade = 96 + (i % 2) * 12
        draw.rectangle((0, y, W, y + 22), fill=(shade + 40, shade, 60))
    for x in range(0, W, 140):
        draw.line((x, 470, x - 60, H), fill=(110, 80, 50), width=2)
    # Curtains at both sides.
    for side in (0, 1):
        for i in range(6):
            x = (i * 28) if side == 0 else W - 168 + i * 28
            colour = (150 + (i % 2) * 20, 30, 40)
            draw.rectangle((x, 0, x + 28, 470), fill=colour)
    draw.rectangle((0, 0, W, 36), fill=(120, 24, 34))
    # A framed board on the wall.
    draw.rectangle((190, 44, 1090, 462), fill=(70, 50, 40))
    draw.rectangle((204, 58, 1076, 448), fill=(46, 66, 56))
    soft_ellipses(full, [(380, 0, 900, 120)], (255, 230, 180, 50), 30)
    return full


def rounded(size, radius, fill, border, width, inner=None):
    scale = 4  # drawn large and scaled down for smooth corners
    w, h = size
    image = Image.new("RGBA", (w * scale, h * scale), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle((0, 0, w * scale - 1, h * scale - 1), radius * scale, fill=border)
    inset = width * scale
    draw.rounded_rectangle((inset, inset, w * scale - 1 - inset, h * scale - 1 - inset), (radius - width) * scale,
                           fill=fill)
    if inner is not None:
        i2 = inset + 4 * scale
        draw.rounded_rectangle((i2, i2, w * scale - 1 - i2, h * scale - 1 - i2), (radius - width - 4) * scale,
                               outline=inner, width=scale)
    return image.resize(size, Image.LANCZOS)


def main():
    out = sys.argv[1]
    pictures = {"s00_meadow": meadow, "s00_crossroads": crossroads, "s00_night": night, "s00_sunset": sunset,
                "s00_hall": hall}
    for seed, (name, make) in enumerate(sorted(pictures.items())):
        make(random.Random(seed + 7)).save(f"{out}/{name}.png", optimize=True)
    rounded((1200, 176), 20, (14, 22, 46, 214), (226, 204, 150, 255), 3, (150, 134, 100, 160)).save(
        f"{out}/s00_window.png", optimize=True)
    rounded((250, 48), 14, (70, 44, 36, 236), (226, 204, 150, 255), 2).save(f"{out}/s00_namebox.png", optimize=True)
    # A choice: a bar that the choice's words sit on.
    rounded((420, 36), 12, (44, 64, 104, 230), (190, 200, 230, 255), 2).save(f"{out}/s00_choice.png", optimize=True)
    # The menu's panel, in the message window's colours.
    rounded((480, 560), 20, (14, 22, 46, 230), (226, 204, 150, 255), 3, (150, 134, 100, 160)).save(
        f"{out}/s00_menu.png", optimize=True)


if __name__ == "__main__":
    main()
