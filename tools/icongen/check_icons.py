#!/usr/bin/env python3
"""Reads back what icongen wrote and checks it byte by byte.

    check_icons.py <icongen-output-directory> [--render <directory>]

Windows and the desktop are silent about a damaged icon (they show a blank one
or none), so the files are checked here instead: the ICO structure, the DIB
headers and masks, the PNGs down to their CRCs and inflated sizes, the exact
layout of Form1.ico, and that the C++ include holds the same bytes. Every
image found in the icons is also compared with the hicolor PNG of its size.

--render writes every image of both icons as a PNG, decoded from the icon
itself, for looking at.

Python 3 standard library only.
"""

import argparse
import re
import struct
import sys
import zlib
from pathlib import Path

SIZES = [16, 24, 32, 48, 64, 72, 96, 128, 256]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
FORM1_SIZE = 4286


class CheckError(Exception):
    pass


def require(condition, message):
    if not condition:
        raise CheckError(message)


def parse_png(data, what):
    """Checks a PNG and returns (size, rows of RGBA bytes)."""
    require(data[:8] == PNG_SIGNATURE, f"{what}: no PNG signature")
    pos = 8
    chunks = []
    while pos < len(data):
        require(pos + 12 <= len(data), f"{what}: chunk header cut off at {pos}")
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        require(len(body) == length, f"{what}: {kind!r} chunk cut off")
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        require(zlib.crc32(kind + body) == crc, f"{what}: bad CRC in {kind!r} chunk")
        chunks.append((kind, body))
        pos += 12 + length
    require(pos == len(data), f"{what}: trailing bytes after the last chunk")
    require(chunks and chunks[0][0] == b"IHDR", f"{what}: IHDR is not the first chunk")
    require(chunks[-1] == (b"IEND", b""), f"{what}: does not end with an empty IEND")
    header = chunks[0][1]
    require(len(header) == 13, f"{what}: IHDR is {len(header)} bytes, not 13")
    width, height, depth, colour, method, filtering, interlace = struct.unpack(">IIBBBBB", header)
    require(width == height, f"{what}: {width}x{height} is not square")
    require((depth, colour) == (8, 6), f"{what}: bit depth {depth}, colour type {colour}; want 8, 6 (RGBA)")
    require((method, filtering, interlace) == (0, 0, 0), f"{what}: unexpected compression, filter or interlace method")
    idat = b"".join(body for kind, body in chunks if kind == b"IDAT")
    require(idat, f"{what}: no IDAT chunk")
    try:
        raw = zlib.decompress(idat)
    except zlib.error as error:
        raise CheckError(f"{what}: IDAT does not inflate: {error}") from None
    stride = width * 4
    require(len(raw) == height * (stride + 1),
            f"{what}: IDAT inflates to {len(raw)} bytes, want {height * (stride + 1)}")
    return width, unfilter(raw, width, height, what)


def unfilter(raw, width, height, what):
    stride = width * 4
    rows = []
    previous = bytes(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        require(kind <= 4, f"{what}: row {y} has filter type {kind}")
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up = previous[x]
            corner = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[x] = (line[x] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    return rows


def parse_dib(data, size, what):
    """Checks a 32-bit icon DIB and returns (rows of RGBA bytes top-down, mask rows top-down)."""
    require(len(data) >= 40, f"{what}: shorter than a BITMAPINFOHEADER")
    (header_size, width, height, planes, bits, compression, image_size,
     _, _, colours_used, _) = struct.unpack("<IiiHHIIiiII", data[:40])
    require(header_size == 40, f"{what}: biSize {header_size}, want 40")
    require((width, height) == (size, 2 * size), f"{what}: {width}x{height}, want {size}x{2 * size}")
    require((planes, bits) == (1, 32), f"{what}: {planes} planes, {bits} bpp; want 1, 32")
    require(compression == 0, f"{what}: biCompression {compression}, want BI_RGB")
    require(colours_used == 0, f"{what}: biClrUsed {colours_used}, want 0")
    pixel_bytes = size * size * 4
    mask_stride = (size + 31) // 32 * 4
    mask_bytes = mask_stride * size
    require(image_size in (0, pixel_bytes, pixel_bytes + mask_bytes), f"{what}: odd biSizeImage {image_size}")
    require(len(data) == 40 + pixel_bytes + mask_bytes,
            f"{what}: {len(data)} bytes, want {40 + pixel_bytes + mask_bytes} (header, pixels, AND mask)")
    rows = []
    masks = []
    for y in range(size):
        source = size - 1 - y  # stored bottom-up
        bgra = data[40 + source * size * 4:40 + (source + 1) * size * 4]
        rgba = bytearray(len(bgra))
        rgba[0::4], rgba[1::4], rgba[2::4], rgba[3::4] = bgra[2::4], bgra[1::4], bgra[0::4], bgra[3::4]
        rows.append(bytes(rgba))
        start = 40 + pixel_bytes + source * mask_stride
        masks.append(data[start:start + mask_stride])
    return rows, masks


def check_mask(rows, masks, size, what):
    """A mask bit means "leave the screen alone" to renderers without alpha."""
    for y in range(size):
        for x in range(size):
            if masks[y][x // 8] & (0x80 >> (x % 8)):
                pixel = rows[y][x * 4:x * 4 + 4]
                require(pixel == b"\0\0\0\0", f"{what}: masked pixel ({x}, {y}) is {tuple(pixel)}, not clear")
    require(any(row[3::4].count(0) < size for row in rows), f"{what}: every alpha is 0; Windows would ignore alpha")


def parse_ico(data, what):
    """Checks the ICO header and directory; returns [(size, bytes of the image)]."""
    require(len(data) >= 6, f"{what}: shorter than an ICO header")
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    require((reserved, kind) == (0, 1), f"{what}: header {reserved}, {kind}; want 0, 1 (icon)")
    require(len(data) >= 6 + 16 * count, f"{what}: directory cut off")
    images = []
    expected_offset = 6 + 16 * count
    for i in range(count):
        width, height, colours, reserved, planes, bits, length, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        entry = f"{what} entry {i + 1}"
        require(width == height, f"{entry}: {width}x{height} is not square")
        require((colours, reserved, planes, bits) == (0, 0, 1, 32),
                f"{entry}: colours {colours}, reserved {reserved}, planes {planes}, bpp {bits}; want 0, 0, 1, 32")
        require(offset == expected_offset, f"{entry}: at offset {offset}, want {expected_offset} (packed in order)")
        require(offset + length <= len(data), f"{entry}: runs past the end of the file")
        images.append((width or 256, data[offset:offset + length]))
        expected_offset = offset + length
    require(expected_offset == len(data), f"{what}: {len(data) - expected_offset} stray bytes after the images")
    return images


def decode_cpp_literal(text, what):
    """The bytes of the string literals in `text` and the length given after them."""
    body = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("//"))
    match = re.fullmatch(r'\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+),\s*(\d+)\s*', body)
    require(match, f"{what}: not string literals followed by a length")
    out = bytearray()
    for literal in re.findall(r'"((?:[^"\\\n]|\\.)*)"', match.group(1)):
        i = 0
        while i < len(literal):
            if literal[i] != "\\":
                out.append(ord(literal[i]))
                i += 1
                continue
            octal = re.match(r"[0-7]{1,3}", literal[i + 1:])
            require(octal, f"{what}: unexpected escape at {literal[i:i + 4]!r}")
            out.append(int(octal.group(0), 8))
            i += 1 + len(octal.group(0))
    return bytes(out), int(match.group(2))


def write_png(path, rows):
    size = len(rows)
    raw = b"".join(b"\0" + row for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    path.write_bytes(PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("directory", type=Path)
    parser.add_argument("--render", type=Path, metavar="DIRECTORY")
    arguments = parser.parse_args()
    root = arguments.directory
    rendered = {}
    passed = []

    # The desktop's PNGs first: the icons' images must match them.
    hicolor = {}
    for size in SIZES:
        path = root / "hicolor" / f"{size}x{size}" / "apps" / "tolvane.png"
        require(path.is_file(), f"{path} is missing")
        side, rows = parse_png(path.read_bytes(), str(path))
        require(side == size, f"{path}: {side} pixels square, want {size}")
        hicolor[size] = rows
    passed.append(f"hicolor: {len(SIZES)} PNGs, RGBA 8 bits a channel, sizes {SIZES}, CRCs and IDAT sizes right")

    main_icon = (root / "MAINICON.ico").read_bytes()
    images = parse_ico(main_icon, "MAINICON.ico")
    require([size for size, _ in images] == SIZES,
            f"MAINICON.ico: sizes {[size for size, _ in images]}, want {SIZES}")
    for index, (size, data) in enumerate(images, start=1):
        what = f"MAINICON.ico image {index} ({size}x{size})"
        if size == 256:
            side, rows = parse_png(data, what)
            require(side == 256, f"{what}: PNG is {side} pixels square")
        else:
            require(not data.startswith(PNG_SIGNATURE), f"{what}: a PNG where a DIB belongs")
            rows, masks = parse_dib(data, size, what)
            check_mask(rows, masks, size, what)
        require(rows == hicolor[size], f"{what}: differs from the hicolor PNG of its size")
        rendered[f"MAINICON-{size}"] = rows
    passed.append(f"MAINICON.ico: {len(main_icon)} bytes, 9 images {SIZES}, 32 bpp, offsets and lengths packed"
                  " end to end")
    passed.append("MAINICON.ico: images 1-8 DIBs (40-byte header, height doubled, AND mask padded to 32 bits,"
                  " set only on clear pixels)")
    passed.append("MAINICON.ico: image 9 PNG 256x256, bit depth 8, colour type 6, CRCs valid, IDAT inflates to"
                  f" {256 * (256 * 4 + 1)} bytes")
    passed.append("MAINICON.ico: every image equals the hicolor PNG of its size")

    form = (root / "Form1.ico").read_bytes()
    require(len(form) == FORM1_SIZE, f"Form1.ico: {len(form)} bytes, want {FORM1_SIZE}")
    require(form[:22] == struct.pack("<HHHBBBBHHII", 0, 1, 1, 32, 32, 0, 0, 1, 32, 4264, 22),
            f"Form1.ico: header and directory entry are {form[:22].hex(' ')}")
    ((_, data),) = parse_ico(form, "Form1.ico")
    rows, masks = parse_dib(data, 32, "Form1.ico image")
    require(struct.unpack("<i", data[8:12])[0] == 64, "Form1.ico: biHeight is not 64")
    require(all(row[3::4] == b"\xff" * 32 for row in rows), "Form1.ico: a pixel is not fully opaque")
    require(all(mask == b"\0\0\0\0" for mask in masks), "Form1.ico: the AND mask is not all zero")
    rendered["Form1-32"] = rows
    passed.append("Form1.ico: 4286 bytes = 6 header + 16 entry (32x32, 0 colours, 1 plane, 32 bpp, 4264 bytes"
                  " at 22) + 40 DIB header (biHeight 64) + 4096 pixels + 128 zero mask; every alpha 255")

    include = root / "Form1Icon.inc"
    included, length = decode_cpp_literal(include.read_text(encoding="ascii"), str(include))
    require(included == form, "Form1Icon.inc: its bytes differ from Form1.ico")
    require(length == len(form), f"Form1Icon.inc: gives the length {length}, not {len(form)}")
    passed.append(f"Form1Icon.inc: string literals of the {len(form)} bytes of Form1.ico, then the length {length}")

    if arguments.render:
        arguments.render.mkdir(parents=True, exist_ok=True)
        for name, rows in rendered.items():
            write_png(arguments.render / f"{name}.png", rows)
        passed.append(f"rendered {len(rendered)} images to {arguments.render}")

    for line in passed:
        print("ok:", line)
    print("all checks passed")


if __name__ == "__main__":
    try:
        main()
    except (CheckError, OSError) as error:
        print("FAILED:", error, file=sys.stderr)
        sys.exit(1)
