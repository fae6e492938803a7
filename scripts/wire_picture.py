#!/usr/bin/env python3
"""Draws docs/transaction.png: one `potctl set 127` on the simulated bus, as
the program's own VCD trace records it, with what sigrok's I2C decoder reads
in it written above the wires.

    scripts/wire_picture.py [BUILD_DIR]     (default: build)

Needs python3, sigrok-cli and gnuplot (Debian: gnuplot-nox). Every port is
mapped to the simulated chip; nothing real is opened.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "docs", "transaction.png")
# Drawn top to bottom, with what each is.
WIRES = [("SCL", "SCL (RTS)"), ("SDA", "SDA (the wire)"), ("SDA_OUT", "SDA_OUT (DTR)")]
# Rows of the decoder's reading, from the wires up.
ROWS = [("Start", "Start repeat", "Stop"), ("ACK", "NACK")]  # then addresses and data


def read_vcd(path):
    """Returns (seconds per tick, the first time stamp, {name: [(tick, level), ...]})."""
    with open(path) as f:
        text = f.read()
    scale = re.search(r"\$timescale\s+(\d+)\s*(s|ms|us|ns|ps)\s+\$end", text)
    unit = {"s": 1, "ms": 1e-3, "us": 1e-6, "ns": 1e-9, "ps": 1e-12}[scale.group(2)]
    names = dict(re.findall(r"\$var\s+\w+\s+1\s+(\S+)\s+(\S+)(?:\s+\S+)?\s+\$end", text))
    changes = {name: [] for name in names.values()}
    first = None
    body = text.split("$enddefinitions", 1)[1].split("$end", 1)[1]
    for token in body.split():
        if token.startswith("#"):
            tick = int(token[1:])
            first = tick if first is None else first
        elif token[0] in "01" and token[1:] in names:
            changes[names[token[1:]]].append((tick, int(token[0])))
    return int(scale.group(1)) * unit, first, changes


def decode(vcd):
    """sigrok's reading: [(first sample, last sample, text), ...]."""
    out = subprocess.run(
        ["sigrok-cli", "-I", "vcd", "-i", vcd, "-P", "i2c:scl=SCL:sda=SDA",
         "-A", "i2c=addr-data", "--protocol-decoder-samplenum"],
        check=True, capture_output=True, text=True).stdout
    found = [(int(a), int(b), t.strip()) for a, b, t in re.findall(r"^(\d+)-(\d+)\s+i2c-1: (.*)$", out, re.M)
             if t.strip() not in ("Read", "Write")]  # the R/W bit, under the address already
    if not found:
        sys.exit("wire_picture: sigrok decoded nothing:\n" + out)
    return sorted(found)


# The programs this script runs, and the Debian package that has each.
TOOLS = [("sigrok-cli", "sigrok-cli"), ("gnuplot", "gnuplot-nox")]


def check_tools(potctl):
    """Exits with one line naming what to install or build, instead of a traceback."""
    missing = [(tool, package) for tool, package in TOOLS if shutil.which(tool) is None]
    if missing:
        sys.exit(f"wire_picture: needs {', '.join(t for t, _ in missing)}: "
                 f"sudo apt-get install {' '.join(p for _, p in missing)}")
    if not os.access(potctl, os.X_OK):
        sys.exit(f"wire_picture: {potctl} not found: build first (scripts/setup.sh)")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    potctl = os.path.join(build, "app", "potctl")
    check_tools(potctl)
    with tempfile.TemporaryDirectory() as tmp:
        vcd = os.path.join(tmp, "set.vcd")
        env = {k: v for k, v in os.environ.items() if not k.startswith("POTPANEL_")}
        # No saved port map: a line profile saved on this machine would
        # change the levels drawn.
        env.update(POTPANEL_COM="sim", POTPANEL_TRACE=vcd, XDG_CONFIG_HOME="/dev/null/potpanel-picture")
        subprocess.run([potctl, "set", "127"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        tick, first, changes = read_vcd(vcd)
        annotations = decode(vcd)

        # sigrok counts samples from the first time stamp, one per tick.
        micro = lambda t: (t - first) * tick * 1e6
        start = micro(annotations[0][0] + first) - 20
        end = micro(annotations[-1][1] + first) + 20

        data = os.path.join(tmp, "wires.dat")
        with open(data, "w") as f:
            for row, (name, _) in enumerate(WIRES):
                base = (len(WIRES) - 1 - row) * 1.6
                level = changes[name][0][1]
                f.write(f"{start} {base + level}\n")
                for t, level in changes[name]:
                    if start <= micro(t) <= end:
                        f.write(f"{micro(t)} {base + level}\n")
                f.write(f"{end} {base + level}\n\n\n")

        top = len(WIRES) * 1.6
        script = [
            "set terminal pngcairo noenhanced size 1600,460 font 'Liberation Sans,11'",
            f"set output '{OUT}'",
            f"set xrange [{start}:{end}]",
            f"set yrange [-0.4:{top + 0.6 * len(ROWS) + 0.8}]",
            "set xlabel 'µs since the port opened'",
            "unset ytics",
            "set border 1",
            "set xtics nomirror",
            "set key off",
            "set title \"potctl set 127 on the simulated bus: the program's own VCD trace, decoded by sigrok-cli -P i2c\"",
        ]
        for row, (_, label) in enumerate(WIRES):
            base = (len(WIRES) - 1 - row) * 1.6
            script.append(f"set label '{label}' at graph 0, first {base + 0.5} right offset -1,0")
        script.append("set lmargin 17")
        for a, b, text in annotations:
            x0, x1 = micro(a + first), micro(b + first)
            y = top + 0.2 + 0.6 * next((i for i, row in enumerate(ROWS) if text in row), len(ROWS))
            label = text.replace("Address write: ", "W ").replace("Address read: ", "R ") \
                        .replace("Data write: ", "").replace("Data read: ", "").replace("Start repeat", "Sr") \
                        .replace("Start", "S").replace("Stop", "P")
            script.append(f"set object rect from {x0},{y - 0.25} to {x1},{y + 0.25} "
                          "fc rgb '#dde8f5' fs solid border rgb '#4a6fa5'")
            script.append(f"set label '{label}' at {(x0 + x1) / 2},{y} center front")
        script.append(f"plot '{data}' index 0 with steps lw 2 lc rgb '#c00000', "
                      f"'' index 1 with steps lw 2 lc rgb '#006000', "
                      f"'' index 2 with steps lw 1 lc rgb '#808080'")
        subprocess.run(["gnuplot"], input="\n".join(script) + "\n", text=True, check=True)
    print(f"wire_picture: wrote {os.path.relpath(OUT, ROOT)}")


if __name__ == "__main__":
    main()
