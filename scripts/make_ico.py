#!/usr/bin/env python3
"""The windows' icon as a Windows .ico: 16 x 16 pixels, 16 colours.

    scripts/make_ico.py PICTURE OUT.ico

PICTURE is the C++ source that draws the icon for the Linux windows
(window/icon.cpp): its sixteen quoted rows of sixteen characters, '.' navy,
'w' white, 'r' red, 'g' green, are the picture. The .ico holds them with the
standard 16-colour palette, every pixel opaque.
"""
import re
import struct
import sys

# The standard 16-colour palette, as red, green, blue.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
INDEX = {'.': 4, 'w': 15, 'r': 9, 'g': 2}


def picture(source):
    rows = re.findall(r'"([.wrg]{16})"', source)
    if len(rows) != 16:
        sys.exit(f"make_ico: found {len(rows)} rows of the picture, not 16")
    return rows


def ico(rows):
    size = 16
    header = struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('BBBB', b, g, r, 0) for r, g, b in PALETTE)
    xor = b''
    for row in reversed(rows):  # bottom-up
        indexes = [INDEX[c] for c in row]
        xor += bytes(indexes[i] << 4 | indexes[i + 1] for i in range(0, size, 2))
    mask = b'\0' * (4 * size)  # every pixel opaque; rows padded to 32 bits
    image = header + palette + xor + mask
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_ico.py PICTURE OUT.ico")
    with open(sys.argv[1], encoding='utf-8') as f:
        rows = picture(f.read())
    with open(sys.argv[2], 'wb') as f:
        f.write(ico(rows))


if __name__ == '__main__':
    main()
