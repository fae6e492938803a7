#!/usr/bin/env bash
# What running under Wine costs here (scripts/wine.sh, tests/wine): making a
# prefix (only with --make-prefix: it makes a throw-away one), one cold run
# (no wineserver), one warm run (a wineserver kept running), potctl.exe's
# warm runs, and the line calls of the probe against the modem-line model.
#
#   bench/wine_times.sh [--make-prefix]
#
# Needs what tests/wine/run_wine_tests.sh builds (run it once first).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
wine="$root/scripts/wine.sh"
model="$root/build/tests/wine/libmodem_model.so"
probe="$root/build-windows/tests/wine/probe.exe"
potctl="$root/build-windows/app/potctl.exe"
export POTPANEL_WINE_PREFIX=${POTPANEL_WINE_PREFIX:-$root/build-windows/wine-prefix}
[ -f "$model" ] && [ -f "$probe" ] && [ -f "$potctl" ] && [ -d "$POTPANEL_WINE_PREFIX" ] \
    || { echo "wine_times: run tests/wine/run_wine_tests.sh first" >&2; exit 2; }
for variable in $(compgen -v POTPANEL_); do # the caller's ports would reach potctl.exe
    [ "$variable" = POTPANEL_WINE_PREFIX ] || unset "$variable"
done

seconds() { # COMMAND...: runs it, output discarded, prints the seconds it took
    local start end
    start=$(date +%s.%N)
    "$@" </dev/null >/dev/null 2>&1
    end=$(date +%s.%N)
    printf '%.2f s' "$(echo "$end - $start" | bc)"
}

if [ "${1-}" = "--make-prefix" ]; then
    scratch=$(mktemp -d "$root/build-windows/wine-prefix-bench.XXXXXX")
    echo "making a prefix:          $(seconds "$wine" --make-prefix "$scratch/prefix")"
    rm -rf "$scratch"
fi

coproc PTY { python3 -c '
import os, sys
master, slave = os.openpty()
print(os.ttyname(slave), flush=True)
sys.stdin.read()
'; }
read -r -u "${PTY[0]}" pty
trap '"$wine" --stop-server >/dev/null 2>&1; kill "$PTY_PID" 2>/dev/null' EXIT
export POTPANEL_MODEL="$pty=sim"
run() { "$wine" --com 2="$pty" --model "$model" -- "$probe" "$@" </dev/null; }

"$wine" --stop-server >/dev/null 2>&1 || true
sleep 1
echo "cold run (write 127):     $(seconds run write 127)"
"$wine" --start-server
run write 1 >/dev/null # the session's system processes start
for i in 1 2 3; do echo "warm run $i (write 127):   $(seconds run write 127)"; done
for i in 1 2 3; do
    echo "potctl.exe set 127, $i:    $(seconds "$wine" --com 2="$pty" --model "$model" -- "$potctl" set 127)"
done
run time 100000 | sed 's/^/line call: /'
