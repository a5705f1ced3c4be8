#!/usr/bin/env python3
"""pictures.py ITEMS_FILE IMAGE_DIR: the demo store's menu for the order display.

Writes the order display's items file (one line per POS code: code, text on
the screen, picture, family, shown, promotion, tracked) and the pictures
under IMAGE_DIR, drawn here and encoded by cjpeg: for each menu item
items/NAME.jpg (a field in the item's colour with a lighter disc in the
middle), the landscape backgrounds of the order, total and cancel screens
in system/, and the "great choice" picture shown for lines without one.
"""
import os
import subprocess
import sys

from menu import BACKGROUNDS, GREAT_CHOICE, MENU, MODS

# The order display's picture window in the landscape layout.
ITEM_SIZE = (207, 137)
SCREEN_SIZE = (1024, 768)


def ppm(size, colour, disc_colour=None):
    """A field of one colour, with a disc of another in the middle."""
    w, h = size
    field = bytes(colour)
    disc = bytes(disc_colour or colour)
    cx, cy, r = w / 2, h / 2, h * 0.3
    rows = []
    for y in range(h):
        dy = y + 0.5 - cy
        half = (r * r - dy * dy) ** 0.5 if abs(dy) < r else 0
        x0, x1 = int(cx - half), int(cx + half)
        rows.append(field * x0 + disc * (x1 - x0) + field * (w - x1))
    return b"P6\n%d %d\n255\n" % (w, h) + b"".join(rows)


def jpeg(image):
    """The JPEG bytes of a PPM image."""
    return subprocess.run(["cjpeg", "-quality", "90"], input=image, stdout=subprocess.PIPE, check=True).stdout


def write_jpeg(path, image):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(jpeg(image))


def main():
    if len(sys.argv) != 3:
        print("usage: pictures.py ITEMS_FILE IMAGE_DIR", file=sys.stderr)
        return 2
    items_path, image_dir = sys.argv[1:]
    for _, _, _, picture, colour in MENU:
        lighter = tuple(min(255, c + 60) for c in colour)
        write_jpeg(os.path.join(image_dir, "items", picture + ".jpg"), ppm(ITEM_SIZE, colour, lighter))
    for name, colour in BACKGROUNDS.items():
        write_jpeg(os.path.join(image_dir, "system", name), ppm(SCREEN_SIZE, colour))
    for folder in ("items", "suggest"):
        write_jpeg(os.path.join(image_dir, folder, "greatchoice.jpg"), ppm(ITEM_SIZE, GREAT_CHOICE))
    with open(items_path, "w") as f:
        for code, text, _, picture, _ in MENU:
            f.write('"%s","%s","%s",1,"TRUE","","FALSE"\n' % (code, text, picture))
        for code in filter(None, MODS):
            f.write('"%s","%s","",0,"TRUE","","FALSE"\n' % (code, code.title()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
