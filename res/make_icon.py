"""Draw the Quivex application icon and write it to Quivex.ico.

The picture is a dark-grey gamepad with a green button and green
"vibration" arcs on both sides. The icon holds 16, 24, 32 and 48 pixel
images at 4, 8 and 32 bits per pixel, plus a 256 pixel PNG image.

Run:  python3 res/make_icon.py   (writes Quivex.ico next to this script)

Only the standard library is used and the output is byte-for-byte
deterministic, so the .ico can be regenerated and diffed safely.
"""
import math
import os
import struct
import zlib

SMALL_SIZES = (16, 24, 32, 48)
BODY_TOP = (98, 104, 114)
BODY_BOTTOM = (64, 68, 76)
DPAD = (196, 200, 208)
GREEN = (46, 204, 64)

# The 16 colours every Windows display has always had.
PALETTE_16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
# A 6x6x6 colour cube plus 40 extra greys, since the icon is mostly grey.
PALETTE_256 = [(r * 51, g * 51, b * 51)
               for r in range(6) for g in range(6) for b in range(6)]
PALETTE_256 += [(v, v, v) for v in (round(i * 255 / 41) for i in range(1, 41))]


def clamp(x, lo=0.0, hi=1.0):
    return lo if x < lo else hi if x > hi else x


def sd_round_box(x, y, cx, cy, hw, hh, r):
    qx, qy = abs(x - cx) - hw + r, abs(y - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def sd_capsule(x, y, ax, ay, bx, by, r):
    px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
    t = clamp((px * dx + py * dy) / (dx * dx + dy * dy))
    return math.hypot(px - dx * t, py - dy * t) - r


def sd_arc(x, y, radius, half_angle, half_width):
    """Arc around the origin opening to +x, with round ends."""
    if abs(math.atan2(y, x)) <= half_angle:
        return abs(math.hypot(x, y) - radius) - half_width
    ex, ey = radius * math.cos(half_angle), radius * math.sin(half_angle)
    return math.hypot(x - ex, abs(y) - ey) - half_width


def smooth_min(a, b, k):
    # Blends the grips into the body instead of leaving a sharp notch.
    h = clamp(0.5 + 0.5 * (b - a) / k)
    return b + (a - b) * h - k * h * (1.0 - h)


def layers(x, y, size):
    """Yield (signed distance, colour) from back to front at point (x, y)."""
    # Strokes never get thinner than about one pixel, so small icons stay legible.
    stroke = max(0.026, 0.65 / size)
    fx = abs(x - 0.5)
    body = sd_round_box(x, y, 0.5, 0.45, 0.23, 0.11, 0.09)
    grip = sd_capsule(fx, y, 0.14, 0.47, 0.19, 0.64, 0.08)
    t = clamp((y - 0.34) / 0.38)
    shade = tuple(a + (b - a) * t for a, b in zip(BODY_TOP, BODY_BOTTOM))
    yield smooth_min(body, grip, 0.05), shade
    # Few pixels to spare at 16: one arc each side reads better than two.
    radii = (0.40,) if size <= 16 else (0.35, 0.44)
    for r in radii:
        yield sd_arc(fx, y - 0.5, r, math.radians(32), stroke), GREEN
    arm, half = max(0.055, 1.2 / size), max(0.017, 0.5 / size)
    dpad = min(sd_round_box(x, y, 0.385, 0.445, arm, half, half * 0.5),
               sd_round_box(x, y, 0.385, 0.445, half, arm, half * 0.5))
    yield dpad, DPAD
    yield math.hypot(x - 0.615, y - 0.445) - max(0.05, 1.0 / size), GREEN


def render(size, ss):
    """Return rows of straight-alpha RGBA floats, ss*ss samples per pixel."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    x = (px + (sx + 0.5) / ss) / size
                    y = (py + (sy + 0.5) / ss) / size
                    r = g = b = a = 0.0
                    for dist, col in layers(x, y, size):
                        # Each sample also fades across its own width for smoother edges.
                        cov = clamp(0.5 - dist * size * ss)
                        r += (col[0] - r) * cov
                        g += (col[1] - g) * cov
                        b += (col[2] - b) * cov
                        a += (1.0 - a) * cov
                    for i, v in enumerate((r, g, b, a)):
                        acc[i] += v
            n = ss * ss
            a = acc[3] / n
            rgb = [c / acc[3] if a > 0 else 0.0 for c in acc[:3]]
            row.append((rgb[0], rgb[1], rgb[2], a))
        rows.append(row)
    return rows


def luma_chroma(rgb):
    y = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]
    return y, rgb[2] - y, rgb[0] - y


def nearest(palette, rgb):
    # Hue errors stand out more than brightness errors (plain RGB distance
    # turns dark greys navy), so chroma differences weigh double.
    y, cb, cr = luma_chroma(rgb)

    def cost(i):
        py, pcb, pcr = luma_chroma(palette[i])
        return (py - y) ** 2 + 2 * ((pcb - cb) ** 2 + (pcr - cr) ** 2)
    return min(range(len(palette)), key=cost)


def to_bytes(v):
    return int(round(clamp(v, 0.0, 255.0)))


def pack_rows(rows, bpp):
    """Bottom-up DIB rows packed at bpp and padded to 4 bytes."""
    out = bytearray()
    for row in reversed(rows):
        if bpp == 32:
            line = b"".join(bytes(p) for p in row)
        else:
            per = 8 // bpp
            line = bytes(
                sum(v << (8 - bpp * (j + 1)) for j, v in enumerate(row[i:i + per]))
                for i in range(0, len(row), per))
        out += line + b"\0" * (-len(line) % 4)
    return bytes(out)


def dib_image(pixels, bpp):
    size = len(pixels)
    mask = [[1 if p[3] < 0.5 else 0 for p in row] for row in pixels]
    if bpp == 32:
        palette = []
        xor = [[(to_bytes(p[2]), to_bytes(p[1]), to_bytes(p[0]),
                 to_bytes(p[3] * 255)) for p in row] for row in pixels]
    else:
        palette = PALETTE_16 if bpp == 4 else PALETTE_256
        cache = {}
        xor = []
        for row, mrow in zip(pixels, mask):
            line = []
            for p, m in zip(row, mrow):
                rgb = tuple(to_bytes(c) for c in p[:3])
                if rgb not in cache:
                    cache[rgb] = nearest(palette, rgb)
                # Masked pixels must be black in the XOR bitmap to stay transparent.
                line.append(0 if m else cache[rgb])
            xor.append(line)
    xor_bytes, and_bytes = pack_rows(xor, bpp), pack_rows(mask, 1)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0,
                         len(xor_bytes) + len(and_bytes), 0, 0, len(palette), 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + colours + xor_bytes + and_bytes, len(palette)


def png_image(pixels):
    size = len(pixels)
    raw = b"".join(b"\0" + bytes(to_bytes(c) for p in row
                                 for c in (p[0], p[1], p[2], p[3] * 255))
                   for row in pixels)

    def chunk(tag, data):
        return (struct.pack(">I", len(data)) + tag + data
                + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def build_icon():
    entries = []  # (size, colour count, bpp, data)
    rendered = {s: render(s, 4) for s in SMALL_SIZES}
    for bpp in (4, 8, 32):
        for s in SMALL_SIZES:
            data, colours = dib_image(rendered[s], bpp)
            entries.append((s, colours, bpp, data))
    entries.append((256, 0, 32, png_image(render(256, 2))))

    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for s, colours, bpp, data in entries:
        # A 0 in the one-byte fields means 256.
        out += struct.pack("<BBBBHHII", s % 256, s % 256, colours % 256, 0,
                           1, bpp, len(data), offset)
        offset += len(data)
    return out + b"".join(e[3] for e in entries)


if __name__ == "__main__":
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Quivex.ico")
    with open(path, "wb") as f:
        f.write(build_icon())
    print("wrote", path)
