#!/usr/bin/env python3
"""Draws the standalone app's desktop icon from the logo's frond, with the standard library only.

The icon is the logo's mark alone (the frond curling like a quill) on a rounded square of the
logo's teal, so it reads on light and dark desktop panels alike. It is drawn at every size the
desktop's icon theme looks for, each one rendered at its own size rather than scaled, so the
small ones stay sharp.

Run:  python3 resources/make-icon.py [output folder]   (writes quillfern-<size>.png)
"""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 32, 48, 64, 128, 256)

_spec = importlib.util.spec_from_file_location("make_logo", os.path.join(HERE, "make-logo.py"))
logo = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(logo)

BACKGROUND = (0x2C, 0x6E, 0x5E)  # a deeper shade of the logo's teal
LEAF = (0xB8, 0xE6, 0x9A)  # the leaf green, lightened to stand out on the teal
RIB = (0xEA, 0xF6, 0xE2)

# The frond's extent in the logo's own coordinates, with a little room around it.
FROND_BOX = (2.0, 2.0, 72.0, 100.0)


class RoundedSquare:
    def __init__(self, size, radius):
        self.size, self.radius = size, radius
        self.box = (0, 0, size, size)

    def sdf(self, x, y):
        half = self.size / 2
        qx = abs(x - half) - (half - self.radius)
        qy = abs(y - half) - (half - self.radius)
        outside = (max(qx, 0) ** 2 + max(qy, 0) ** 2) ** 0.5
        return outside + min(max(qx, qy), 0) - self.radius


class Placed:
    """A logo shape drawn scaled by s around the icon: logo coordinates = (x - ox) / s."""

    def __init__(self, shape, s, ox, oy):
        self.shape, self.s, self.ox, self.oy = shape, s, ox, oy
        x0, y0, x1, y1 = shape.box
        self.box = (x0 * s + ox, y0 * s + oy, x1 * s + ox, y1 * s + oy)

    def sdf(self, x, y):
        return self.shape.sdf((x - self.ox) / self.s, (y - self.oy) / self.s) * self.s


def draw(size):
    rib, leaves = logo.frond()
    inner = size * 0.80
    w, h = FROND_BOX[2] - FROND_BOX[0], FROND_BOX[3] - FROND_BOX[1]
    s = inner / max(w, h)
    ox = (size - w * s) / 2 - FROND_BOX[0] * s
    oy = (size - h * s) / 2 - FROND_BOX[1] * s
    # Thin strokes would vanish at the smallest sizes: keep every stroke at least about a pixel wide.
    grow = max(0.0, 0.55 - 0.7 * s)

    def place(shapes):
        placed = [Placed(shape, s, ox, oy) for shape in shapes]
        if grow > 0:
            for p in placed:
                p.sdf = (lambda q: lambda x, y: Placed.sdf(q, x, y) - grow)(p)
        return placed

    logo.WIDTH = logo.HEIGHT = size
    layers = [
        (BACKGROUND, [RoundedSquare(size, size * 0.18)]),
        (LEAF, place(leaves)),
        (RIB, place(rib)),
    ]
    return logo.render(layers)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "icons")
    os.makedirs(folder, exist_ok=True)
    for size in SIZES:
        logo.WIDTH = logo.HEIGHT = size
        logo.write_png(os.path.join(folder, "quillfern-%d.png" % size), draw(size))


if __name__ == "__main__":
    main()
