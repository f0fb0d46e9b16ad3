#!/usr/bin/env python3
"""Draws Ruvex's window and tool-bar icons as small PNG files (run from anywhere; writes beside itself).

The pictures are plain pixel art: a lattice with an Ewald circle for the window, a folder, a disk,
an eye looking along an axis for the six view commands and curved arrows for the quarter turns.
Only the standard library is used, so the files can be re-made on any machine.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# 3 x 5 glyphs, one string of three characters per row.
FONT = {
    "a": ["...", ".##", "#.#", "#.#", ".##"],
    "b": ["#..", "##.", "#.#", "#.#", "##."],
    "c": ["...", ".##", "#..", "#..", ".##"],
    "X": ["#.#", "#.#", ".#.", "#.#", "#.#"],
    "Y": ["#.#", "#.#", ".#.", ".#.", ".#."],
    "Z": ["###", "..#", ".#.", "#..", "###"],
    "*": ["...", "#.#", ".#.", "#.#", "..."],
}


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def set(self, x, y, c):
        x, y = int(round(x)), int(round(y))
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c)
            self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c)
            self.set(x1, y, c)

    def line(self, x0, y0, x1, y1, c):
        n = int(max(abs(x1 - x0), abs(y1 - y0))) + 1
        for i in range(n + 1):
            t = i / n
            self.set(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, c)

    def arc(self, cx, cy, r, a0, a1, c):
        steps = int(abs(a1 - a0) * r / 20) + 8
        for i in range(steps + 1):
            a = math.radians(a0 + (a1 - a0) * i / steps)
            self.set(cx + r * math.cos(a), cy - r * math.sin(a), c)

    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.set(x, y, c)

    def text(self, x, y, s, c):
        for ch in s:
            for j, row in enumerate(FONT[ch]):
                for i, v in enumerate(row):
                    if v == "#":
                        self.set(x + i, y + j, c)
            x += 4

    def save(self, name):
        raw = b"".join(b"\0" + b"".join(struct.pack("4B", *p) for p in row) for row in self.px)

        def chunk(tag, data):
            body = tag + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(png)


NAVY = (20, 40, 90, 255)
WHITE = (255, 255, 255, 255)
GOLD = (240, 170, 40, 255)
SPOT = (120, 200, 255, 255)
DARK = (40, 40, 40, 255)
RED = (210, 40, 40, 255)
GREEN = (30, 150, 60, 255)
BLUE = (40, 80, 210, 255)
TAN = (230, 190, 90, 255)
GREY = (150, 150, 150, 255)


def window_icon():
    c = Canvas(32, 32)
    c.rect(0, 0, 31, 31, NAVY)
    for gy in range(4, 32, 6):
        for gx in range(4, 32, 6):
            c.rect(gx, gy, gx + 1, gy + 1, SPOT)
    c.arc(16, 16, 12, 0, 360, GOLD)
    c.arc(16, 16, 11.5, 0, 360, GOLD)
    c.disc(16, 16, 2.2, WHITE)
    c.frame(0, 0, 31, 31, WHITE)
    c.save("ruvex.png")


def open_icon():
    c = Canvas(16, 13)
    c.rect(1, 1, 6, 3, TAN)
    c.rect(1, 3, 14, 11, TAN)
    c.frame(1, 3, 14, 11, DARK)
    c.line(1, 1, 6, 1, DARK)
    c.line(1, 1, 1, 3, DARK)
    c.line(6, 1, 7, 3, DARK)
    c.rect(3, 5, 12, 5, WHITE)
    c.save("open.png")


def save_icon():
    c = Canvas(14, 14)
    c.rect(0, 0, 13, 13, BLUE)
    c.frame(0, 0, 13, 13, DARK)
    c.rect(3, 1, 10, 5, WHITE)
    c.rect(8, 2, 9, 4, DARK)
    c.rect(3, 8, 10, 12, GREY)
    c.save("save.png")


def view_icon(name, label, colour):
    c = Canvas(16, 16)
    # an eye on the left looking along an arrow to the right
    c.arc(4, 4, 3, 20, 160, DARK)
    c.arc(4, 2, 3, 200, 340, DARK)
    c.set(4, 3, DARK)
    c.line(1, 12, 13, 12, colour)
    c.line(13, 12, 10, 9, colour)
    c.line(13, 12, 10, 15, colour)
    c.text(16 - 4 * len(label), 1, label, colour)
    c.save(name)


def turn_icon(name, horizontal, clockwise):
    c = Canvas(16, 16)
    if horizontal:
        c.arc(8, 10, 6, 10, 170, GREEN)
        tip = (14, 10) if clockwise else (2, 10)
        c.line(tip[0], tip[1], tip[0] - 2, tip[1] - 2, GREEN)
        c.line(tip[0], tip[1], tip[0] + 2, tip[1] - 2, GREEN)
        c.line(2, 14, 14, 14, GREY)
    else:
        c.arc(6, 8, 6, -80, 80, GREEN)
        tip = (7, 2) if clockwise else (7, 14)
        d = 2 if clockwise else -2
        c.line(tip[0], tip[1], tip[0] - 2, tip[1] - d, GREEN)
        c.line(tip[0], tip[1], tip[0] - 2, tip[1] + d, GREEN)
        c.line(1, 1, 1, 15, GREY)
    c.save(name)


if __name__ == "__main__":
    window_icon()
    open_icon()
    save_icon()
    view_icon("view_astar.png", "a*", RED)
    view_icon("view_bstar.png", "b*", GREEN)
    view_icon("view_cstar.png", "c*", BLUE)
    view_icon("view_x.png", "X", RED)
    view_icon("view_y.png", "Y", GREEN)
    view_icon("view_z.png", "Z", BLUE)
    turn_icon("azimuth_minus90.png", True, False)
    turn_icon("azimuth_plus90.png", True, True)
    turn_icon("elevate_minus90.png", False, False)
    turn_icon("elevate_plus90.png", False, True)
