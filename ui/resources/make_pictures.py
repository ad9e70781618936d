#!/usr/bin/env python3
"""Draws the program's window icon (32 x 32, 16 colours) and its logo (181 x 101) as XPM files.

The pictures are code so that they can be changed and reviewed like code: run this script and
commit the two .xpm files it writes next to it. The desktop's icons are drawn once as vectors in
icons/humtone.svg, in the same colours, and rendered by render_icons.sh.
"""
import math
import pathlib

HERE = pathlib.Path(__file__).resolve().parent

# The 16 colours of the classic VGA palette: the icon uses nothing else.
VGA16 = {
    "0": "#000000", "1": "#000080", "2": "#008000", "3": "#008080",
    "4": "#800000", "5": "#800080", "6": "#808000", "7": "#C0C0C0",
    "8": "#808080", "9": "#0000FF", "a": "#00FF00", "b": "#00FFFF",
    "c": "#FF0000", "d": "#FF00FF", "e": "#FFFF00", "f": "#FFFFFF",
}

# 5 x 7 capitals for the logo's lettering.
GLYPHS = {
    "H": ["X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"],
    "U": ["X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    "M": ["X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"],
    "T": ["XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."],
    "O": [".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    "N": ["X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X", "X...X"],
    "E": ["XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"],
    "1": ["..X..", ".XX..", "..X..", "..X..", "..X..", "..X..", ".XXX."],
    "0": [".XXX.", "X...X", "X..XX", "X.X.X", "XX..X", "X...X", ".XXX."],
    ".": [".....", ".....", ".....", ".....", ".....", ".XX..", ".XX.."],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}


def canvas(w, h, c):
    return [[c] * w for _ in range(h)]


def rect(img, x0, y0, x1, y1, c):
    for y in range(max(0, y0), min(len(img), y1 + 1)):
        for x in range(max(0, x0), min(len(img[0]), x1 + 1)):
            img[y][x] = c


def speaker(img, x, y, s, body, cone, edge):
    """A loudspeaker seen from the side: a magnet block and a cone widening to the right."""
    rect(img, x, y + 3 * s, x + 3 * s - 1, y + 7 * s - 1, body)
    for i in range(5 * s):
        top = y + 3 * s - (i * 3 * s) // (5 * s)
        bottom = y + 7 * s - 1 + (i * 3 * s) // (5 * s)
        rect(img, x + 3 * s + i, top, x + 3 * s + i, bottom, cone)
        img[top][x + 3 * s + i] = edge
        img[bottom][x + 3 * s + i] = edge


def text(img, x, y, s, string, c):
    for ch in string:
        for row, bits in enumerate(GLYPHS[ch]):
            for col, bit in enumerate(bits):
                if bit == "X":
                    rect(img, x + col * s, y + row * s, x + col * s + s - 1, y + row * s + s - 1, c)
        x += 6 * s


def square_wave(img, x0, x1, y_high, y_low, period, c, thick=1):
    level = y_high
    for x in range(x0, x1 + 1):
        if (x - x0) % period == 0 and x != x0:
            rect(img, x, min(y_high, y_low), x + thick - 1, max(y_high, y_low), c)
            level = y_low if level == y_high else y_high
        rect(img, x, level, x, level + thick - 1, c)


def write_xpm(path, name, img, palette):
    used = sorted({c for row in img for c in row})
    lines = [f'"{len(img[0])} {len(img)} {len(used)} 1",']
    lines += [f'"{c} c {palette[c]}",' for c in used]
    lines += [f'"{"".join(row)}",' for row in img]
    lines[-1] = lines[-1].rstrip(",")
    path.write_text("/* XPM */\nstatic const char *" + name + "[] = {\n" + "\n".join(lines) + "\n};\n")


def icon():
    img = canvas(32, 32, "1")
    rect(img, 0, 0, 31, 0, "9"); rect(img, 0, 31, 31, 31, "0")
    rect(img, 0, 0, 0, 31, "9"); rect(img, 31, 0, 31, 31, "0")
    speaker(img, 3, 6, 2, "8", "7", "f")
    square_wave(img, 20, 29, 10, 20, 3, "e")
    return img


def logo():
    palette = dict(VGA16)
    img = canvas(181, 101, "1")
    # A darker band under the lettering, and a frame.
    rect(img, 0, 70, 180, 100, "0")
    for x in range(181):
        img[0][x] = img[100][x] = "9"
    for y in range(101):
        img[y][0] = img[y][180] = "9"
    speaker(img, 10, 8, 5, "8", "7", "f")
    # The tone: a square wave leaving the speaker, its period shrinking like a sweep.
    x, period, level = 70, 22, 16
    while x < 172:
        nxt = min(x + period // 2, 172)
        rect(img, x, level, nxt, level + 1, "e")
        if nxt < 172:
            other = 46 if level == 16 else 16
            rect(img, nxt, min(level, other), nxt + 1, max(level, other) + 1, "e")
            level = other
        x = nxt
        period = max(6, period - 2)
    text(img, 14, 76, 2, "HUMTONE", "b")
    text(img, 105, 80, 2, " 1.0", "f")
    for i in range(181):
        v = int(4 + 3 * math.sin(i / 9.0))
        img[96 + v // 4][i] = "3"
    return img, palette


if __name__ == "__main__":
    write_xpm(HERE / "humtone_icon.xpm", "humtone_icon", icon(), VGA16)
    img, palette = logo()
    write_xpm(HERE / "humtone_logo.xpm", "humtone_logo", img, palette)
