"""Draws the pictures that covers are made with and writes them as PNG files.

Usage: draw_cover_pictures.py DECORATIONS_FOLDER BACKGROUNDS_FOLDER

The three decorations (8-bit RGBA) are placed on covers by their visible box, the smallest
rectangle holding every pixel whose alpha is at least 6; a picture whose box differs from the one
the covers are laid out with is refused, not written. The two built-in backgrounds are 8-bit RGB.
Run once by hand; the results are kept in the repository.
"""
import math
import os
import struct
import sys
import zlib

VISIBLE_ALPHA = 6


def png_bytes(width, height, channels, rows):
    """PNG file of 8-bit rows (bytes of width * channels), each filtered with "up"."""
    color_type = {3: 2, 4: 6}[channels]
    raw = bytearray()
    previous = bytes(width * channels)
    for row in rows:
        raw.append(2)
        raw += bytes((a - b) & 0xFF for a, b in zip(row, previous))
        previous = row

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def visible_box(width, rows):
    left, top, right, bottom = width, len(rows), -1, -1
    for y, row in enumerate(rows):
        xs = [x for x in range(width) if row[x * 4 + 3] >= VISIBLE_ALPHA]
        if xs:
            left, right = min(left, xs[0]), max(right, xs[-1])
            top, bottom = min(top, y), y
    return (left, top, right + 1 - left, bottom + 1 - top)


def transparent_rows(width, height):
    return [bytearray(width * 4) for _ in range(height)]


def put(rows, x, y, rgba):
    rows[y][x * 4:x * 4 + 4] = bytes(rgba)


def sun(width, height, box):
    """A disc with eight rays; the level and upright rays reach the box's edges."""
    rows = transparent_rows(width, height)
    x0, y0, w, h = box
    cx, cy = x0 + w / 2, y0 + h / 2
    reach = {0: w / 2, 90: h / 2, 180: w / 2, 270: h / 2}
    rays = [(math.radians(a), reach.get(a, 700.0)) for a in range(0, 360, 45)]
    for y in range(y0, y0 + h):
        dy = y + 0.5 - cy
        for x in range(x0, x0 + w):
            dx = x + 0.5 - cx
            if dx * dx + dy * dy <= 300 * 300:
                put(rows, x, y, (255, 194, 58, 255))
                continue
            for angle, length in rays:
                along = math.cos(angle) * dx + math.sin(angle) * dy
                across = -math.sin(angle) * dx + math.cos(angle) * dy
                if 370 <= along <= length and abs(across) <= 14:
                    put(rows, x, y, (255, 159, 28, 255))
                    break
    return rows


def underline(width, height, box):
    """A wavy marker stroke whose crests touch the top and bottom of the box."""
    rows = transparent_rows(width, height)
    x0, y0, w, h = box
    thickness = 120
    for x in range(x0, x0 + w):
        phase = 2 * math.pi * 1.5 * (x - x0) / (w - 1) - math.pi / 2
        top = y0 + round((h - thickness) * (0.5 + 0.5 * math.sin(phase)))
        for y in range(top, top + thickness):
            put(rows, x, y, (255, 216, 77, 235))
    return rows


def paper_label(width, height, box):
    """A strip of paper filling the box, with faint fibres."""
    rows = transparent_rows(width, height)
    x0, y0, w, h = box
    for y in range(y0, y0 + h):
        shade = 236 if (y - y0) % 24 == 0 else 246
        colour = bytes((shade, shade - 8, shade - 26, 255))
        rows[y][x0 * 4:(x0 + w) * 4] = colour * w
    return rows


def lifestyle(width, height):
    """A warm wash with a low sun."""
    rows = []
    for y in range(height):
        t = y / (height - 1)
        base = (round(250 - 40 * t), round(214 - 70 * t), round(180 - 60 * t))
        row = bytearray(base * width)
        dy = y - height * 0.62
        for x in range(width):
            dx = x - width * 0.5
            d = math.sqrt(dx * dx + dy * dy)
            if d < 260:
                glow = 1 - d / 260
                row[x * 3:x * 3 + 3] = bytes(min(255, round(c + glow * 60)) for c in base)
        rows.append(bytes(row))
    return rows


def travel(width, height):
    """Sky over a sea with two mountains on the horizon."""
    rows = []
    horizon = round(height * 0.58)
    for y in range(height):
        row = bytearray(width * 3)
        for x in range(width):
            peak = min(horizon - 300 + abs(x - width * 0.3) * 0.9,
                       horizon - 200 + abs(x - width * 0.75) * 0.8)
            if y >= horizon:
                t = (y - horizon) / (height - horizon)
                colour = (round(30 + 20 * t), round(110 - 50 * t), round(150 - 60 * t))
            elif y >= peak:
                colour = (70, 96, 120)
            else:
                t = y / horizon
                colour = (round(120 + 100 * t), round(180 + 50 * t), 245)
            row[x * 3:x * 3 + 3] = bytes(colour)
        rows.append(bytes(row))
    return rows


DECORATIONS = [
    ("sun-doodle.png", 1254, 1254, (67, 68, 1123, 1117), sun),
    ("marker-underline.png", 1536, 1024, (58, 356, 1448, 308), underline),
    ("paper-label.png", 1536, 1024, (48, 351, 1452, 332), paper_label),
]
BACKGROUNDS = [("lifestyle.png", lifestyle), ("travel.png", travel)]
BACKGROUND_SIZE = (1086, 1448)


def main(decorations_folder, backgrounds_folder):
    for name, width, height, box, draw in DECORATIONS:
        rows = [bytes(row) for row in draw(width, height, box)]
        found = visible_box(width, rows)
        if found != box:
            print(f"{name}: the visible box is {found}, not {box}; nothing written",
                  file=sys.stderr)
            return 1
        with open(os.path.join(decorations_folder, name), "wb") as out:
            out.write(png_bytes(width, height, 4, rows))
    width, height = BACKGROUND_SIZE
    for name, draw in BACKGROUNDS:
        with open(os.path.join(backgrounds_folder, name), "wb") as out:
            out.write(png_bytes(width, height, 3, draw(width, height)))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
