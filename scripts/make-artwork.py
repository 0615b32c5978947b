#!/usr/bin/env python3
"""Draws Zentor's artwork into resources/.

  splash.jpg  307 x 207 splash picture: a library shelf below a light title band.
              Baseline JPEG, three components, luminance sampled 2 x 2 (4:2:0).
  zentor.ico  32 x 32, 16-colour (4 bits per pixel) program icon: a closed book.
  icons/hicolor/<N>x<N>/apps/zentor.png
              the icon for the desktop's icon theme: at 32 x 32 the same pixels
              as zentor.ico; at 48, 64, 128 and 256 the same book drawn anew
              in full colour, smoothed (4 x 4 samples per pixel).

Standard library only. The JPEG is encoded by `cjpeg` (Debian package
libjpeg-turbo-progs) when it is there, otherwise by ImageMagick's `convert`.
Every run gives the same pictures. Run from anywhere:

    python3 scripts/make-artwork.py [output-directory]

The splash picture keeps two places free for the window's controls: the lower
left (status line, white text at 16,152) stays dark, and the top right (title
in fuchsia at 200,24, icon at 264,8) stays a light, calm cream.
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

WIDTH, HEIGHT = 307, 207

# Band boundaries of the splash picture (rows).
TITLE_BAND_END = 60      # cream title band: rows 0..59
SHELF_TOP = 64           # back panel of the shelf starts here
BOARD_TOP = 128          # top face of the shelf board
BOARD_END = 138          # dark plinth from here to the bottom

CREAM_TOP = (246, 240, 224)
CREAM_BOTTOM = (228, 214, 184)
PANEL_TOP = (74, 48, 32)
PANEL_BOTTOM = (52, 32, 22)
PLINTH_TOP = (30, 34, 54)
PLINTH_BOTTOM = (10, 12, 22)

BOOK_COLOURS = [
    (128, 28, 36),   # oxblood
    (30, 52, 104),   # navy
    (36, 88, 58),    # forest green
    (176, 138, 48),  # mustard
    (92, 30, 62),    # plum
    (30, 104, 112),  # teal
    (112, 70, 40),   # tan leather
    (70, 80, 98),    # slate
    (150, 60, 30),   # rust
]
GOLD = (214, 180, 92)

# A wide red ledger standing on the shelf at a fixed place, so that the
# decoded picture has one known book colour away from every edge.
LEDGER_X0, LEDGER_X1 = 148, 176   # columns, end exclusive
LEDGER_TOP = 70
LEDGER_COLOUR = (150, 30, 40)


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def clamp(v):
    return max(0, min(255, int(round(v))))


def draw_splash():
    """Returns rows of (r, g, b) floats."""
    rng = random.Random(19)  # only rng.random() is used: stable across versions
    img = [[(0.0, 0.0, 0.0)] * WIDTH for _ in range(HEIGHT)]

    def put(x, y, c):
        if 0 <= x < WIDTH and 0 <= y < HEIGHT:
            img[y][x] = c

    # Title band: cream, slightly warmer towards the bottom.
    for y in range(0, SHELF_TOP):
        c = lerp(CREAM_TOP, CREAM_BOTTOM, y / (SHELF_TOP - 1))
        for x in range(WIDTH):
            img[y][x] = c
    # A thin burgundy rule with a gold line under it closes the band.
    for x in range(WIDTH):
        img[TITLE_BAND_END][x] = (120, 30, 44)
        img[TITLE_BAND_END + 1][x] = (120, 30, 44)
        img[TITLE_BAND_END + 2][x] = GOLD
    # Back panel of the shelf: walnut, with faint vertical grain.
    for y in range(TITLE_BAND_END + 3, BOARD_TOP):
        t = (y - SHELF_TOP) / (BOARD_TOP - SHELF_TOP)
        base = lerp(PANEL_TOP, PANEL_BOTTOM, max(0.0, t))
        for x in range(WIDTH):
            grain = 4.0 * ((x * 7 + (x * x) % 13) % 5 - 2) / 2.0
            img[y][x] = tuple(v + grain for v in base)

    # Books: standing spines from left to right, leaving the ledger's place free.
    x = 6
    while x < WIDTH - 8:
        if LEDGER_X0 - 2 <= x < LEDGER_X1 + 2:
            x = LEDGER_X1 + 2
            continue
        width = 7 + int(rng.random() * 10)
        if x < LEDGER_X0 - 2 < x + width:
            width = LEDGER_X0 - 2 - x
        if x + width > WIDTH - 6:
            width = WIDTH - 6 - x
        if width < 4:
            x += width + 1
            continue
        height = 40 + int(rng.random() * 22)
        colour = BOOK_COLOURS[int(rng.random() * len(BOOK_COLOURS))]
        draw_book(img, x, BOARD_TOP - height, width, colour, rng.random() < 0.6)
        x += width + (1 if rng.random() < 0.7 else 0)
    draw_book(img, LEDGER_X0, LEDGER_TOP, LEDGER_X1 - LEDGER_X0, LEDGER_COLOUR, True)

    # Shelf board: lit top edge, wooden front, dark lower lip.
    for y in range(BOARD_TOP, BOARD_END):
        if y == BOARD_TOP:
            c = (196, 150, 100)
        elif y == BOARD_END - 1:
            c = (62, 40, 26)
        else:
            c = lerp((160, 112, 70), (122, 82, 50), (y - BOARD_TOP) / (BOARD_END - BOARD_TOP))
        for x in range(WIDTH):
            put(x, y, c)
    # Plinth: dark night blue, darker downwards, for the white status line.
    for y in range(BOARD_END, HEIGHT):
        c = lerp(PLINTH_TOP, PLINTH_BOTTOM, (y - BOARD_END) / (HEIGHT - 1 - BOARD_END))
        for x in range(WIDTH):
            img[y][x] = c
    return img


def draw_book(img, x0, top, width, colour, banded):
    """One spine, rounded by shading: lighter in the middle, darker at the sides."""
    for x in range(x0, x0 + width):
        u = (x - x0 + 0.5) / width              # 0..1 across the spine
        shade = 0.72 + 0.38 * (1.0 - (2.0 * u - 1.0) ** 2)
        for y in range(top, BOARD_TOP):
            c = tuple(v * shade for v in colour)
            if banded and width >= 6:
                rel = y - top
                if rel in (4, 5) or BOARD_TOP - y in (6, 7):
                    c = tuple(v * shade for v in GOLD)
            if x == x0 or x == x0 + width - 1:
                c = tuple(v * 0.55 for v in colour)
            img[y][x] = c
        img[top][x] = tuple(v * 0.5 for v in colour)


def write_ppm(path, img):
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (WIDTH, HEIGHT))
        f.write(bytes(clamp(v) for row in img for px in row for v in px))


def encode_jpeg(ppm, out):
    if shutil.which('cjpeg'):
        cmd = ['cjpeg', '-quality', '92', '-sample', '2x2,1x1,1x1', '-dct', 'int',
               '-optimize', '-outfile', out, ppm]
    elif shutil.which('convert'):
        cmd = ['convert', ppm, '-strip', '-quality', '92', '-sampling-factor', '2x2,1x1,1x1',
               '-interlace', 'none', '-define', 'jpeg:dct-method=int', out]
    else:
        sys.exit('make-artwork: neither cjpeg (libjpeg-turbo-progs) nor convert found')
    subprocess.run(cmd, check=True)


def check_jpeg(path):
    """Refuses anything but a baseline 307 x 207 YCbCr JPEG sampled 4:2:0."""
    data = open(path, 'rb').read()
    if data[:2] != b'\xff\xd8':
        sys.exit('make-artwork: %s is not a JPEG' % path)
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            sys.exit('make-artwork: bad marker in %s' % path)
        marker = data[pos + 1]
        length = struct.unpack('>H', data[pos + 2:pos + 4])[0]
        if 0xC1 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            sys.exit('make-artwork: %s is not baseline (SOF%d)' % (path, marker - 0xC0))
        if marker == 0xC0:
            precision, height, width, ncomp = struct.unpack('>BHHB', data[pos + 4:pos + 10])
            factors = [data[pos + 10 + 3 * i + 1] for i in range(ncomp)]
            if (precision, width, height, ncomp) != (8, WIDTH, HEIGHT, 3) or factors != [0x22, 0x11, 0x11]:
                sys.exit('make-artwork: unexpected frame %r %r' % ((precision, width, height, ncomp), factors))
            return
        pos += 2 + length
    sys.exit('make-artwork: no baseline frame header in %s' % path)


# --- Icon ------------------------------------------------------------------------

# The standard 16-colour palette.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
K, MAROON, NAVY, SILVER, GREY, RED, YELLOW, BLUE, AQUA, WHITE = 0, 1, 4, 7, 8, 9, 11, 12, 14, 15
CLEAR = None


def draw_icon():
    """A closed blue book with a gold title plate and a red ribbon, 32 x 32."""
    px = [[CLEAR] * 32 for _ in range(32)]

    def rect(x0, y0, x1, y1, c):  # inclusive corners
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                px[y][x] = c

    # Page block behind the cover, showing at the right and at the bottom.
    rect(7, 4, 28, 30, K)
    rect(8, 5, 27, 29, WHITE)
    for y in range(6, 29, 2):
        rect(26, y, 27, y, SILVER)
    for x in range(9, 26, 3):
        px[28][x] = SILVER
    # Front cover.
    rect(3, 1, 25, 27, K)
    rect(4, 2, 24, 26, BLUE)
    rect(4, 2, 7, 26, NAVY)           # spine fold
    rect(8, 2, 8, 26, AQUA)           # light on the fold's edge
    for y in (5, 23):                 # gold bands across the spine
        rect(4, y, 7, y, YELLOW)
    # Title plate with two lines of lettering.
    rect(11, 7, 22, 14, K)
    rect(12, 8, 21, 13, YELLOW)
    rect(13, 9, 20, 9, MAROON)
    rect(14, 11, 19, 11, GREY)
    # Ornament near the foot of the cover.
    rect(11, 21, 13, 21, YELLOW)
    rect(20, 21, 22, 21, YELLOW)
    for i, half in enumerate((0, 1, 2, 1, 0)):     # a small gold lozenge
        rect(16 - half, 19 + i, 17 + half, 19 + i, YELLOW)
    # Ribbon marker hanging out below the pages.
    rect(19, 27, 20, 31, RED)
    px[31][19] = CLEAR
    return px


def ico_bytes(px):
    size = 32
    xor_stride = size // 2                   # 4 bits per pixel, already 4-byte aligned
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(size)):           # bitmaps are stored bottom-up
        row = px[y]
        for x in range(0, size, 2):
            hi = row[x] if row[x] is not CLEAR else 0
            lo = row[x + 1] if row[x + 1] is not CLEAR else 0
            xor.append((hi << 4) | lo)
        bits = bytearray(and_stride)
        for x in range(size):
            if row[x] is CLEAR:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    assert len(xor) == xor_stride * size
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    # The height in the bitmap header counts the colour bitmap and the mask.
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    icondir = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(image), 6 + 16)
    return icondir + entry + image


# --- Icon theme sizes -------------------------------------------------------------

# Full-colour counterparts of the palette entries the book uses: the large
# icons keep its look without the 16-colour steps.
TRUE_COLOURS = {
    K: (24, 24, 32), MAROON: (122, 26, 30), NAVY: (22, 34, 92), SILVER: (196, 196, 190),
    GREY: (132, 128, 120), RED: (196, 32, 40), YELLOW: (230, 190, 70), BLUE: (44, 84, 176),
    AQUA: (120, 190, 220), WHITE: (250, 248, 240),
}
ICON_SIZES = (48, 64, 128, 256)
SAMPLES = 4


def draw_icon_large(size):
    """The book of draw_icon() on a 32-unit grid scaled to size x size.

    Each grid cell becomes size/32 pixels; every pixel is the mean of
    SAMPLES x SAMPLES samples, so edges are smooth. The cover darkens towards
    its foot and the gold catches a little light at the top. Returns rows of
    (r, g, b, a) tuples.
    """
    n = size * SAMPLES
    scale = n / 32.0
    canvas = [[None] * n for _ in range(n)]

    def rect(x0, y0, x1, y1, c, shade=0.0):  # inclusive corners, grid units
        ys, ye = int(round(y0 * scale)), int(round((y1 + 1) * scale))
        xs, xe = int(round(x0 * scale)), int(round((x1 + 1) * scale))
        base = TRUE_COLOURS[c]
        for y in range(ys, ye):
            t = (y - ys) / max(1, ye - ys - 1)
            f = 1.0 + shade * (0.5 - t)
            colour = tuple(clamp(v * f) for v in base)
            row = canvas[y]
            for x in range(xs, xe):
                row[x] = colour

    rect(7, 4, 28, 30, K)
    rect(7.4, 4.4, 27.6, 29.6, WHITE, 0.08)
    for y in range(6, 29, 2):
        rect(25.8, y + 0.3, 27.6, y + 0.5, SILVER)
    rect(3, 1, 25, 27, K)
    rect(3.4, 1.4, 24.6, 26.6, BLUE, 0.35)
    rect(3.4, 1.4, 7, 26.6, NAVY, 0.3)
    rect(7.6, 1.4, 8, 26.6, AQUA, 0.2)
    for y in (5, 23):
        rect(3.4, y, 7, y + 0.4, YELLOW, 0.3)
    rect(11, 7, 22, 14, K)
    rect(11.4, 7.4, 21.6, 13.6, YELLOW, 0.3)
    rect(13, 9, 20, 9.3, MAROON)
    rect(14, 11, 19, 11.3, GREY)
    rect(11, 21, 13, 21.3, YELLOW)
    rect(20, 21, 22, 21.3, YELLOW)
    for i, half in enumerate((0, 1, 2, 1, 0)):
        rect(16 - half, 19 + i, 17 + half, 19 + i, YELLOW, 0.2)
    rect(19, 27, 20, 30.2, RED, 0.2)
    rect(19.5, 30.2, 20, 30.8, RED)

    out = []
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                src = canvas[y * SAMPLES + sy]
                for sx in range(SAMPLES):
                    c = src[x * SAMPLES + sx]
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a:
                row.append((r // a, g // a, b // a, 255 * a // (SAMPLES * SAMPLES)))
            else:
                row.append((0, 0, 0, 0))
        out.append(row)
    return out


def icon_pixels_32(px):
    """The 16-colour icon's own pixels, the clear ones transparent."""
    return [[(0, 0, 0, 0) if c is CLEAR else PALETTE[c] + (255,) for c in row] for row in px]


def png_bytes(rows):
    """An 8-bit RGBA PNG of the rows (no filter; zlib at its best)."""
    height, width = len(rows), len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for p in row:
            raw += bytes(p)

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)

    return (b'\x89PNG\r\n\x1a\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(bytes(raw), 9))
            + chunk(b'IEND', b''))


def write_theme_icons(out_dir, px):
    images = {32: icon_pixels_32(px)}
    for size in ICON_SIZES:
        images[size] = draw_icon_large(size)
    for size, rows in images.items():
        folder = os.path.join(out_dir, 'icons', 'hicolor', '%dx%d' % (size, size), 'apps')
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, 'zentor.png'), 'wb') as f:
            f.write(png_bytes(rows))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'resources')
    os.makedirs(out_dir, exist_ok=True)

    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, 'splash.ppm')
        write_ppm(ppm, draw_splash())
        jpg = os.path.join(out_dir, 'splash.jpg')
        encode_jpeg(ppm, jpg)
    check_jpeg(jpg)

    icon = draw_icon()
    with open(os.path.join(out_dir, 'zentor.ico'), 'wb') as f:
        f.write(ico_bytes(icon))
    write_theme_icons(out_dir, icon)


if __name__ == '__main__':
    main()
