#!/usr/bin/env python3
"""The core stays in layers. Its folders are listed from the bottom up by
the add_subdirectory() lines of CORE/CMakeLists.txt; a file includes only
headers of its own folder and of the folders listed before it, and within
one folder no two units include each other, however far round (a file and
its header are one unit: portmap.cpp and portmap.h). No file of the core
includes a Qt header, and no source file of it holds both Win32 and POSIX
code: each system's calls stand in a file of their own (serial_posix.cpp,
serial_win32.cpp), which CMake picks. Folders named after the core stand
above it in the order given (the panel), under the same rules: they include
from the core and the folders before them, never Qt. The clients named after
--clients (the views, potctl, the mains) stand above all of those: nothing
below includes a header of theirs. Prints the layers, or what breaks them
and fails.

Usage: core_layers.py CORE_FOLDER [ABOVE_FOLDER...] [--clients CLIENT_FOLDER...]"""
import pathlib
import re
import sys

args = sys.argv[1:]
clients = args[args.index("--clients") + 1:] if "--clients" in args else []
args = args[:args.index("--clients")] if "--clients" in args else args
core = pathlib.Path(args[0]).resolve()
folders = re.findall(r"^\s*add_subdirectory\((\w+)\)", (core / "CMakeLists.txt").read_text(), re.M)
place = {folder: core / folder for folder in folders}  # folder name -> path, bottom up
for above in args[1:] + clients:
    path = pathlib.Path(above).resolve()
    place[path.name] = path
folders = list(place)
checked = folders[:len(folders) - len(clients)]  # the clients' own files are not looked at
include = re.compile(r'^\s*#\s*include\s+([<"])([^">]+)[">]', re.M)
posix = re.compile(r"termios|unistd\.h|<sys/")

headers = {}  # file name -> folder, for every header of the layers and the clients
for folder in folders:
    for path in place[folder].glob("*.h"):
        if path.name in headers:
            print(f"{path.name} stands in both {headers[path.name]}/ and {folder}/")
            sys.exit(1)
        headers[path.name] = folder

faults = []
for rank, folder in enumerate(checked):
    units = {}
    for path in sorted(place[folder].glob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        unit = path.stem
        units.setdefault(unit, set())
        source = path.read_text(encoding="utf-8", errors="replace")
        if path.suffix == ".cpp" and "_WIN32" in source and posix.search(source):
            faults.append(f"{folder}/{path.name} holds both Win32 and POSIX code: give each system a file of its own")
        for kind, name in include.findall(source):
            if kind == "<" and re.match(r"Q[A-Za-z]", name):
                faults.append(f"{folder}/{path.name} includes <{name}>: the core and the panel use no Qt")
            if kind != '"' or name not in headers:
                continue
            other = headers[name]
            if folders.index(other) > rank:
                faults.append(f"{folder}/{path.name} includes {other}/{name}, a layer above it")
            elif other == folder and pathlib.Path(name).stem != unit:
                units[unit].add(pathlib.Path(name).stem)
    # Peel off the units that depend on nothing left, layer by layer.
    layers, left = [], dict(units)
    while left:
        layer = sorted(u for u, deps in left.items() if not deps & left.keys())
        if not layer:
            faults.append(f"{folder}/ units that include each other: " + ", ".join(
                f"{u} -> {' '.join(sorted(left[u] & left.keys()))}" for u in sorted(left)))
            break
        layers.append(layer)
        for u in layer:
            del left[u]
    print(f"{folder}/: " + " | ".join(" ".join(layer) for layer in layers))

if faults:
    print("\n".join(faults))
    sys.exit(1)
