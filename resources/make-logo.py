#!/usr/bin/env python3
"""Draws Quillfern's logo into resources/logo.png with the Python standard library only.

The logo is a fern frond that curls like a quill, followed by the wordmark "quillfern" in a
round monoline lowercase. Every shape is a distance field (strokes, tapered leaflets, dots),
so the edges come out antialiased without supersampling. The editor scales the image down
into about 108 x 34 px on a light or a dark panel, so it is drawn at three times that size
on a transparent background in mid-tone colours that read on both.

Run:  python3 resources/make-logo.py [output.png]
"""

import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 324, 102

WORD_COLOUR = (0x3C, 0x8F, 0x7A)  # muted teal
FROND_COLOUR = (0x5E, 0xAE, 0x5A)  # leaf green
RIB_COLOUR = (0x3C, 0x8F, 0x7A)


def seg_dist(px, py, ax, ay, bx, by):
    """Distance to segment a-b and the position t (0..1) of the nearest point along it."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    qx, qy = ax + t * dx, ay + t * dy
    return math.hypot(px - qx, py - qy), t


class Capsule:
    """A stroke from a to b with round ends; the half-width may taper from wa to wb."""

    def __init__(self, a, b, wa, wb=None):
        self.a, self.b, self.wa = a, b, wa
        self.wb = wa if wb is None else wb
        pad = max(self.wa, self.wb) + 2
        self.box = (min(a[0], b[0]) - pad, min(a[1], b[1]) - pad, max(a[0], b[0]) + pad, max(a[1], b[1]) + pad)

    def sdf(self, x, y):
        d, t = seg_dist(x, y, self.a[0], self.a[1], self.b[0], self.b[1])
        return d - (self.wa + (self.wb - self.wa) * t)


class Arc:
    """A stroke of half-width w along a circle, from angle a0 to a1 (radians, y down, clockwise)."""

    def __init__(self, c, r, a0, a1, w):
        self.c, self.r, self.a0, self.a1, self.w = c, r, a0, a1, w
        pad = r + w + 2
        self.box = (c[0] - pad, c[1] - pad, c[0] + pad, c[1] + pad)
        self.ends = [(c[0] + r * math.cos(a), c[1] + r * math.sin(a)) for a in (a0, a1)]

    def sdf(self, x, y):
        ang = math.atan2(y - self.c[1], x - self.c[0])
        rel = (ang - self.a0) % (2 * math.pi)
        if rel <= (self.a1 - self.a0):
            return abs(math.hypot(x - self.c[0], y - self.c[1]) - self.r) - self.w
        return min(math.hypot(x - ex, y - ey) for ex, ey in self.ends) - self.w


class Dot:
    def __init__(self, c, r):
        self.c, self.r = c, r
        self.box = (c[0] - r - 2, c[1] - r - 2, c[0] + r + 2, c[1] + r + 2)

    def sdf(self, x, y):
        return math.hypot(x - self.c[0], y - self.c[1]) - self.r


# ---------------------------------------------------------------------------------------------
# The wordmark: a geometric lowercase built from strokes.

BASE = 68.0  # baseline
XH = 30.0  # x-height
ASC = 48.0  # ascender height above the baseline
DESC = 16.0  # descender depth
SW = 3.4  # half stroke width
R = XH / 2 - SW * 0.2  # bowl radius (centre line)
GAP = 4.5  # space between letters


def letter(ch, x):
    """Shapes for one letter whose left edge is at x; returns (shapes, advance)."""
    top, mid = BASE - XH, BASE - XH / 2
    left = x + SW
    pi = math.pi
    if ch == "q":
        cx = left + R
        return [Arc((cx, mid), R, 0, 2 * pi, SW), Capsule((cx + R, top + 2), (cx + R, BASE + DESC), SW)], 2 * R + 2 * SW
    if ch == "u":
        cx = left + R
        return [
            Capsule((left, top), (left, mid), SW),
            Arc((cx, mid), R, 0, pi, SW),
            Capsule((cx + R, top), (cx + R, BASE), SW),
        ], 2 * R + 2 * SW
    if ch == "n":
        cx = left + R
        return [
            Capsule((left, top), (left, BASE), SW),
            Arc((cx, mid), R, pi, 2 * pi, SW),
            Capsule((cx + R, mid), (cx + R, BASE), SW),
        ], 2 * R + 2 * SW
    if ch == "i":
        return [Capsule((left, top), (left, BASE), SW), Dot((left, top - 10), SW * 1.15)], 2 * SW
    if ch == "l":
        return [Capsule((left, BASE - ASC), (left, BASE), SW)], 2 * SW
    if ch == "f":
        r = 9.0
        return [
            Capsule((left, BASE - ASC + r), (left, BASE), SW),
            Arc((left + r, BASE - ASC + r), r, pi, 1.72 * pi, SW),
            Capsule((left - 5, top), (left + 11, top), SW),
        ], 2 * SW + 12
    if ch == "r":
        r = 12.0
        return [Capsule((left, top), (left, BASE), SW), Arc((left + r, top + r), r, pi, 1.62 * pi, SW)], 2 * SW + 14
    if ch == "e":
        cx = left + R
        return [Arc((cx, mid), R, 0.22 * pi, 2 * pi, SW), Capsule((left, mid), (cx + R, mid), SW)], 2 * R + 2 * SW
    raise ValueError(ch)


def wordmark(x0):
    shapes, x = [], x0
    for ch in "quillfern":
        s, adv = letter(ch, x)
        shapes += s
        x += adv + GAP
    return shapes, x - GAP


# ---------------------------------------------------------------------------------------------
# The mark: a frond whose rib sweeps up and curls over at the tip like a quill, with leaflets
# alternating along it and shrinking toward the tip.


def frond():
    rib, leaves = [], []
    # The rib: a quadratic curve from the base (bottom left) to the tip (top right).
    p0, p1, p2 = (16.0, 94.0), (22.0, 30.0), (66.0, 10.0)

    def point(t):
        u = 1 - t
        return (u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0], u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1])

    def tangent(t):
        return (2 * (1 - t) * (p1[0] - p0[0]) + 2 * t * (p2[0] - p1[0]), 2 * (1 - t) * (p1[1] - p0[1]) + 2 * t * (p2[1] - p1[1]))

    steps = 24
    for i in range(steps):
        a, b = point(i / steps), point((i + 1) / steps)
        rib.append(Capsule(a, b, 2.2 - 1.4 * i / steps, 2.2 - 1.4 * (i + 1) / steps))

    count = 10
    for i in range(count):
        t = 0.16 + 0.8 * i / count
        side = 1 if i % 2 == 0 else -1
        px, py = point(t)
        tx, ty = tangent(t)
        n = math.hypot(tx, ty)
        tx, ty = tx / n, ty / n
        nx, ny = -ty * side, tx * side  # normal to one side
        length = 26.0 * (1 - 0.72 * (t - 0.16) / 0.8)
        # Leaflets lean toward the tip.
        dx, dy = nx * 0.8 + tx * 0.6, ny * 0.8 + ty * 0.6
        d = math.hypot(dx, dy)
        dx, dy = dx / d, dy / d
        start = (px + dx * 2, py + dy * 2)
        end = (px + dx * length, py + dy * length)
        leaves.append(Capsule(start, end, 3.9 * length / 26 + 1.1, 0.7))
    return rib, leaves


# ---------------------------------------------------------------------------------------------


def render(layers):
    """layers: list of (colour, shapes). Later layers are composited over earlier ones."""
    rgba = bytearray(WIDTH * HEIGHT * 4)
    for colour, shapes in layers:
        cover = [0.0] * (WIDTH * HEIGHT)
        for s in shapes:
            x0, y0, x1, y1 = s.box
            for y in range(max(0, int(y0)), min(HEIGHT, int(y1) + 1)):
                for x in range(max(0, int(x0)), min(WIDTH, int(x1) + 1)):
                    a = max(0.0, min(1.0, 0.5 - s.sdf(x + 0.5, y + 0.5)))
                    i = y * WIDTH + x
                    if a > cover[i]:
                        cover[i] = a
        for i, a in enumerate(cover):
            if a <= 0:
                continue
            da = rgba[i * 4 + 3] / 255.0
            out_a = a + da * (1 - a)
            for c in range(3):
                dst = rgba[i * 4 + c] / 255.0
                val = (colour[c] / 255.0 * a + dst * da * (1 - a)) / out_a
                rgba[i * 4 + c] = int(round(val * 255))
            rgba[i * 4 + 3] = int(round(out_a * 255))
    return rgba


def write_png(path, rgba):
    raw = b"".join(b"\x00" + bytes(rgba[y * WIDTH * 4:(y + 1) * WIDTH * 4]) for y in range(HEIGHT))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else __file__.rsplit("/", 1)[0] + "/logo.png"
    rib, leaves = frond()
    words, right = wordmark(74.0)
    if right > WIDTH - 2:
        raise SystemExit("wordmark runs off the image: %.1f" % right)
    write_png(out, render([(FROND_COLOUR, leaves), (RIB_COLOUR, rib), (WORD_COLOUR, words)]))


if __name__ == "__main__":
    main()
