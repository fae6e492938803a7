#!/usr/bin/env python3
"""Checks a picture of a window's client area against the window's layout.

    layout_check.py PICTURE.ppm PORTS [DPI]

PICTURE is the client area alone (binary PPM, its top left corner the
client's), of potpanel6 (PORTS 6) or potpanel4 (PORTS 4), just after it
opened on the simulated chip, on a screen of DPI pixels per inch (96 when
not given: the layout's own sizes; others scale them as Windows'
MulDiv(size, DPI, 96) does). Prints one line per control that is
not where the layout puts it, and exits 1 when there is one.

Each control is looked for at its place (left, top, width, height in
client pixels):
- a label on white: white at its four corners, navy just outside them;
- the slider: not navy at its corners, navy just outside;
- a text on navy (a port button, a caption): something not navy inside,
  navy all round it just outside;
and the window's background is navy at its corners, the status line empty.
"""
import sys

NAVY = (0, 0, 128)
WHITE = (255, 255, 255)
RED = (255, 0, 0)
GREEN = (0, 128, 0)


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b'#':
            at = data.index(b'\n', at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b'P6' or fields[3] != b'255':
        sys.exit(f"layout_check: {path} is not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    return width, height, pixels


class Picture:
    def __init__(self, path):
        self.width, self.height, self.pixels = read_ppm(path)

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])


# Captions on one line, and their character height: a wrapped one is found
# by the rows it takes.
ONE_LINE = {"Label1": 19, "Label4": 11}


def scaled(value, dpi):
    """MulDiv(value, dpi, 96): rounded half away from zero."""
    return (value * dpi + 48) // 96


def layout(ports, dpi=96):
    rows = [(name, tuple(scaled(v, dpi) for v in place), paper, ink) for name, place, paper, ink in layout96(ports)]
    return rows


def layout96(ports):
    title_top, first_top = (64, 88) if ports == 6 else (88, 112)
    rows = [
        ("LabelCommande", (304, 88, 73, 33), 'white', RED),
        ("LabelConfirme", (640, 88, 73, 34), 'white', GREEN),
        ("Label2", (264, 72, 153, 17), 'white', RED),
        ("Label3", (608, 72, 137, 17), 'white', GREEN),
        ("ScrollBarPosition", (296, 160, 425, 25), 'slider', None),
        ("Label1", (320, 200, 379, 22), 'navy', WHITE),
        ("Label4", (8, title_top, 145, 25), 'navy', WHITE),
    ]
    rows += [(f"RadioButton{n}", (48, first_top + 24 * (n - 1), 65, 17), 'navy', WHITE)
             for n in range(1, ports + 1)]
    return rows


def check(picture, ports, dpi=96):
    faults = []
    # A caption grows rather than wrap where a font is a few pixels wider
    # than the designed one: the one under the slider, sized to its text, to
    # the right; the port group's title, centred, both ways.
    grows = {"Label1": (0, scaled(24, dpi)), "Label4": (scaled(12, dpi), scaled(12, dpi))}
    rows = layout(ports, dpi)

    def elsewhere(point, name):
        """Whether `point` is outside every control but `name`."""
        x, y = point
        return not any(l - grows.get(other, (0, 0))[0] <= x < l + w + grows.get(other, (0, 0))[1] and t <= y < t + h
                       for other, (l, t, w, h), _, _ in rows if other != name)

    for name, (left, top, width, height), paper, ink in rows:
        right, bottom = left + width - 1, top + height - 1
        grow_left, grow_right = grows.get(name, (0, 0))
        middle_x, middle_y = (left + right) // 2, (top + bottom) // 2
        inside = [(left, top), (right, top), (left, bottom), (right, bottom)]
        outside = [(left - 1 - grow_left, top), (right + 1 + grow_right, top), (left - 1 - grow_left, bottom),
                   (right + 1 + grow_right, bottom), (left - 1 - grow_left, middle_y),
                   (right + 1 + grow_right, middle_y), (middle_x, top - 1), (middle_x, bottom + 1)]
        outside = [p for p in outside if elsewhere(p, name)]
        if paper == 'white':
            wrong = [p for p in inside if picture.at(*p) != WHITE]
            if wrong:
                faults.append(f"{name}: not white at {wrong}")
            if not any(picture.at(x, y) == ink for y in range(top, bottom + 1) for x in range(left, right + 1)):
                faults.append(f"{name}: no text in its colour {ink}")
        elif paper == 'slider':
            wrong = [p for p in inside if picture.at(*p) == NAVY]
            if wrong:
                faults.append(f"{name}: navy inside at {wrong}")
        else:
            drawn = [(x, y) for y in range(top, bottom + 1) for x in range(left - grow_left, right + 1 + grow_right)
                     if picture.at(x, y) != NAVY]
            if not drawn:
                faults.append(f"{name}: nothing drawn inside")
            elif name in ONE_LINE:
                rows_drawn = max(y for _, y in drawn) - min(y for _, y in drawn) + 1
                if rows_drawn > scaled(ONE_LINE[name] * 13 // 10, dpi):
                    faults.append(f"{name}: its text takes {rows_drawn} rows, more than one line of it")
            # Nothing of it outside its place: navy on a ring round it.
            ring = [(x, top - 1) for x in range(left - 1 - grow_left, right + 2 + grow_right)] + \
                   [(x, bottom + 1) for x in range(left - 1 - grow_left, right + 2 + grow_right)] + \
                   [(left - 1 - grow_left, y) for y in range(top, bottom + 1)] + \
                   [(right + 1 + grow_right, y) for y in range(top, bottom + 1)]
            stray = [p for p in ring if elsewhere(p, name) and picture.at(*p) != NAVY]
            if stray:
                faults.append(f"{name}: drawn outside its place at {stray[:4]}")
        wrong = [p for p in outside if picture.at(*p) != NAVY]
        if wrong:
            faults.append(f"{name}: not navy just outside at {wrong}")
    for corner in [(2, 2), (picture.width - 3, 2), (2, picture.height - 3), (picture.width - 3, picture.height - 3)]:
        if picture.at(*corner) != NAVY:
            faults.append(f"background: not navy at {corner}")
    status = [(x, y) for y in range(scaled(236, dpi), scaled(284, dpi)) for x in range(scaled(16, dpi), scaled(799, dpi))
              if picture.at(x, y) != NAVY]
    if status:
        faults.append(f"status line: not empty, drawn at {status[:4]}")
    return faults


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in ('6', '4'):
        sys.exit("usage: layout_check.py PICTURE.ppm 6|4 [DPI]")
    picture = Picture(sys.argv[1])
    faults = check(picture, int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) == 4 else 96)
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == '__main__':
    main()
