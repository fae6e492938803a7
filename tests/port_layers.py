#!/usr/bin/env python3
"""No two files of port/ include each other, however far round: port/ stays
in layers. A file and its header are one unit (portmap.cpp and portmap.h);
a unit depends on each port/ header its files include. Prints the units in
a cycle and fails when there is one, else the layers from the bottom up.

Usage: port_layers.py PORT_FOLDER"""
import pathlib
import re
import sys

folder = pathlib.Path(sys.argv[1])
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
units = {}
for path in sorted(folder.rglob("*")):
    if path.suffix in (".h", ".cpp"):
        unit = path.relative_to(folder).with_suffix("").as_posix()
        units.setdefault(unit, set())
for path in sorted(folder.rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    unit = path.relative_to(folder).with_suffix("").as_posix()
    for name in include.findall(path.read_text(encoding="utf-8", errors="replace")):
        target = (path.parent / name).resolve()
        if not target.exists():
            target = (folder / name).resolve()
        if target.exists() and folder.resolve() in target.parents:
            other = target.relative_to(folder.resolve()).with_suffix("").as_posix()
            if other != unit:
                units[unit].add(other)

# Peel off the units that depend on nothing left, layer by layer.
layers, left = [], dict(units)
while left:
    layer = sorted(u for u, deps in left.items() if not deps & left.keys())
    if not layer:
        print("port/ units that include each other:", ", ".join(
            f"{u} -> {' '.join(sorted(left[u] & left.keys()))}" for u in sorted(left)))
        sys.exit(1)
    layers.append(layer)
    for u in layer:
        del left[u]
for number, layer in enumerate(layers):
    print(f"layer {number}: {' '.join(layer)}")
