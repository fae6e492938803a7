#!/usr/bin/env python3
"""Checks a picture of a window's client area against the window's layout.

    layout_check.py PICTURE.ppm PORTS

PICTURE is the client area alone (binary PPM, its top left corner the
client's), of potpanel6 (PORTS 6) or potpanel4 (PORTS 4) at 96 dpi, just
after it opened on the simulated chip. Prints one line per control that is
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


def layout(ports):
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


def check(picture, ports):
    faults = []
    # The caption under the slider is sized to its text: a font a few
    # pixels wider may make it that much wider, never narrower nor wrapped.
    wider = {"Label1": 24}
    rows = layout(ports)

    def elsewhere(point, name):
        """Whether `point` is outside every control but `name`."""
        x, y = point
        return not any(l <= x < l + w + wider.get(other, 0) and t <= y < t + h
                       for other, (l, t, w, h), _, _ in rows if other != name)

    for name, (left, top, width, height), paper, ink in rows:
        right, bottom = left + width - 1, top + height - 1
        middle_x, middle_y = (left + right) // 2, (top + bottom) // 2
        inside = [(left, top), (right, top), (left, bottom), (right, bottom)]
        outside = [(left - 1, top), (right + 1 + wider.get(name, 0), top), (left - 1, bottom),
                   (right + 1 + wider.get(name, 0), bottom), (left - 1, middle_y),
                   (right + 1 + wider.get(name, 0), middle_y), (middle_x, top - 1), (middle_x, bottom + 1)]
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
            drawn = [(x, y) for y in range(top, bottom + 1) for x in range(left, right + 1 + wider.get(name, 0))
                     if picture.at(x, y) != NAVY]
            if not drawn:
                faults.append(f"{name}: nothing drawn inside")
            # Nothing of it outside its place: navy on a ring round it.
            ring = [(x, top - 1) for x in range(left - 1, right + 2)] + \
                   [(x, bottom + 1) for x in range(left - 1, right + 2)] + \
                   [(left - 1, y) for y in range(top, bottom + 1)]
            if name not in wider:
                ring += [(right + 1, y) for y in range(top, bottom + 1)]
            stray = [p for p in ring if elsewhere(p, name) and picture.at(*p) != NAVY]
            if stray:
                faults.append(f"{name}: drawn outside its place at {stray[:4]}")
        wrong = [p for p in outside if picture.at(*p) != NAVY]
        if wrong:
            faults.append(f"{name}: not navy just outside at {wrong}")
    for corner in [(2, 2), (picture.width - 3, 2), (2, picture.height - 3), (picture.width - 3, picture.height - 3)]:
        if picture.at(*corner) != NAVY:
            faults.append(f"background: not navy at {corner}")
    status = [(x, y) for y in range(236, 284) for x in range(16, 799) if picture.at(x, y) != NAVY]
    if status:
        faults.append(f"status line: not empty, drawn at {status[:4]}")
    return faults


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ('6', '4'):
        sys.exit("usage: layout_check.py PICTURE.ppm 6|4")
    picture = Picture(sys.argv[1])
    faults = check(picture, int(sys.argv[2]))
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == '__main__':
    main()
