#!/bin/sh
# What potctl costs to start: `potctl --version` run RUNS times (default
# 200), its median and fastest wall time, its peak resident size, the
# instructions it runs (where valgrind is installed: the one figure a busy
# machine does not blur), and the Qt libraries it loads (none is the goal).
# Every port is simulated; nothing is opened.
# Usage: bench/potctl_startup.sh [build/app/potctl [RUNS]]
set -eu
potctl=${1:-build/app/potctl}
runs=${2:-200}
[ -x "$potctl" ] || { echo "$0: no potctl at $potctl (build the target potctl first)" >&2; exit 1; }
export POTPANEL_COM=sim

python3 - "$potctl" "$runs" <<'EOF'
import statistics, subprocess, sys, time
potctl, runs = sys.argv[1], int(sys.argv[2])
for _ in range(10):
    subprocess.run([potctl, "--version"], stdout=subprocess.DEVNULL, check=True)
times = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run([potctl, "--version"], stdout=subprocess.DEVNULL, check=True)
    times.append((time.perf_counter() - start) * 1000)
print(f"wall time:     median {statistics.median(times):.2f} ms, fastest {min(times):.2f} ms ({runs} runs)")
EOF

rss=$(/usr/bin/time -f %M "$potctl" --version 2>&1 >/dev/null | tail -n 1)
echo "peak resident: $rss KB"
if command -v valgrind >/dev/null; then
  ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$potctl" --version 2>&1 >/dev/null |
       sed -n 's/.*Collected : *//p')
  echo "instructions:  $ir"
fi
qt=$(readelf -d "$potctl" | sed -n 's/.*Shared library: \[\(libQt[^]]*\)\].*/\1/p' | tr '\n' ' ')
echo "Qt libraries:  ${qt:-none}"
