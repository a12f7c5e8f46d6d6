#!/usr/bin/env python3
"""Writes the Win32 view's pictures from the rendered PNGs (render.sh runs it):

  logo.bmp           Image1's logo: 256 x 40, 24-bit, on black
  button.bmp         SpeedButton1's picture: 64 x 64, 24-bit; the colour of its bottom-left
                     pixel marks what is transparent, as picture buttons take it
  tolvex-update.ico  the icon: 16 x 16 in 8-bit colour, 32 x 32 and 54 x 54 in 24-bit colour,
                     each with its transparency mask

Reads pixels through ImageMagick (convert); needs nothing else beyond Python's library.
"""
import struct
import subprocess
import sys

KEY = (255, 0, 255)  # the button picture's transparent colour
FACE = (240, 240, 240)  # the button face the picture's soft edges are blended onto


def rgba(png):
    """(width, height, [(r, g, b, a)] top-down) of a PNG."""
    size = subprocess.run(["convert", png, "-format", "%w %h", "info:"], check=True,
                          capture_output=True, text=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", png, "-depth", "8", "rgba:-"], check=True,
                         capture_output=True).stdout
    pixels = [tuple(raw[i:i + 4]) for i in range(0, len(raw), 4)]
    assert len(pixels) == width * height, png
    return width, height, pixels


def over(pixel, ground):
    r, g, b, a = pixel
    return tuple((c * a + k * (255 - a) + 127) // 255 for c, k in zip((r, g, b), ground))


def rows_24(width, height, colours):
    """Bottom-up BGR rows, each padded to four bytes."""
    out = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        for r, g, b in colours[y * width:(y + 1) * width]:
            row += bytes((b, g, r))
        out += row + bytes(-len(row) % 4)
    return bytes(out)


def info_header(width, height, bits, colours_used=0, image_size=0):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size, 2835, 2835,
                       colours_used, 0)


def write_bmp24(path, width, height, colours):
    pixels = rows_24(width, height, colours)
    header = info_header(width, height, 24, image_size=len(pixels))
    offset = 14 + len(header)
    with open(path, "wb") as out:
        out.write(b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset))
        out.write(header + pixels)


def and_mask(width, height, pixels):
    """1 bit per pixel, bottom-up, rows padded to four bytes; 1 = transparent."""
    out = bytearray()
    for y in reversed(range(height)):
        row = bytearray((width + 7) // 8)
        for x in range(width):
            if pixels[y * width + x][3] < 128:
                row[x // 8] |= 0x80 >> (x % 8)
        out += row + bytes(-len(row) % 4)
    return bytes(out)


def icon_image(png, bits):
    width, height, pixels = rgba(png)
    colours = [(0, 0, 0) if p[3] < 128 else p[:3] for p in pixels]
    mask = and_mask(width, height, pixels)
    if bits == 8:
        palette = sorted(set(colours))
        if len(palette) > 256:
            sys.exit(f"{png}: {len(palette)} colours do not fit an 8-bit icon")
        index = {colour: i for i, colour in enumerate(palette)}
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
        table += bytes(4 * (256 - len(palette)))
        data = bytearray()
        for y in reversed(range(height)):
            row = bytes(index[c] for c in colours[y * width:(y + 1) * width])
            data += row + bytes(-len(row) % 4)
        body = info_header(width, 2 * height, 8, 256) + table + bytes(data) + mask
    else:
        body = info_header(width, 2 * height, 24) + rows_24(width, height, colours) + mask
    return width, height, bits, body


def write_ico(path, images):
    entries = bytearray()
    offset = 6 + 16 * len(images)
    data = bytearray()
    for width, height, bits, body in images:
        entries += struct.pack("<BBBBHHII", width, height, 0, 0, 1, bits, len(body), offset)
        offset += len(body)
        data += body
    with open(path, "wb") as out:
        out.write(struct.pack("<HHH", 0, 1, len(images)) + entries + data)


def main():
    width, height, pixels = rgba("logo.png")
    write_bmp24("logo.bmp", width, height, [over(p, (0, 0, 0)) for p in pixels])

    width, height, pixels = rgba("button.png")
    colours = [KEY if p[3] < 128 else over(p, FACE) for p in pixels]
    if colours[(height - 1) * width] != KEY:
        sys.exit("button.png: the bottom-left pixel must be transparent")
    write_bmp24("button.bmp", width, height, colours)

    write_ico("tolvex-update.ico", [icon_image("icon-16.png", 8), icon_image("icon-32.png", 24),
                                    icon_image("icon-54.png", 24)])


if __name__ == "__main__":
    main()
