#!/usr/bin/env python3
"""Prints what the X server shows as the mouse cursor now, on $DISPLAY: its
size and a digest of its picture, one line; two different cursors give two
different lines.

    cursor.py
"""
import ctypes
import hashlib
import sys


class CursorImage(ctypes.Structure):  # XFixesCursorImage
    _fields_ = [('x', ctypes.c_short), ('y', ctypes.c_short),
                ('width', ctypes.c_ushort), ('height', ctypes.c_ushort),
                ('xhot', ctypes.c_ushort), ('yhot', ctypes.c_ushort),
                ('cursor_serial', ctypes.c_ulong),
                ('pixels', ctypes.POINTER(ctypes.c_ulong)),
                ('atom', ctypes.c_ulong), ('name', ctypes.c_char_p)]


def main():
    x11 = ctypes.CDLL('libX11.so.6')
    xfixes = ctypes.CDLL('libXfixes.so.3')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cursor.py: cannot open the display")
    image = xfixes.XFixesGetCursorImage(display)
    if not image:
        sys.exit("cursor.py: the server tells no cursor")
    cursor = image.contents
    pixels = b''.join((cursor.pixels[i] & 0xffffffff).to_bytes(4, 'little')
                      for i in range(cursor.width * cursor.height))
    print(f"{cursor.width}x{cursor.height} {hashlib.sha1(pixels).hexdigest()[:16]}")


main()
