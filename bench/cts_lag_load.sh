#!/usr/bin/env bash
# How well `potctl detect` measures a late CTS on a busy machine: the read
# delay it saves for sim:cts-lag=LAG, quiet and with BUSY busy loops
# running, against the quiet one measured in the same run.
#
#   bench/cts_lag_load.sh [POTCTL] [RUNS] [BUSY] [LAG]
#   defaults: build/app/potctl, 20, 8, 2000
#
# Prints the quiet read delay, each loaded run's, and how many of the
# loaded runs saved a delay within 1.5 times the quiet one. Every port is
# the simulated chip and the saved map a temporary folder's: nothing here
# reaches a real port. Not a test: it shows a figure, on this machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
potctl=${1:-$root/build/app/potctl}
runs=${2:-20}
busy=${3:-8}
lag=${4:-2000}
[ -x "$potctl" ] || { echo "cts_lag_load: no $potctl (build the target potctl first)" >&2; exit 2; }
for variable in $(compgen -v POTPANEL_); do unset "$variable"; done
export POTPANEL_COM="sim:cts-lag=$lag"
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
loops=()
cleanup() {
    for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$XDG_CONFIG_HOME"
}
trap cleanup EXIT

delay() { # the read delay detect would save, or "failed"
    "$potctl" detect 2>/dev/null | sed -n 's/.*--read-delay \([0-9]*\)$/\1/p' | grep . || echo failed
}

quiet=$(delay)
[ "$quiet" != failed ] || { echo "cts_lag_load: detect found nothing on a quiet machine" >&2; exit 1; }
echo "CTS $lag µs late; read delay saved on a quiet machine: $quiet µs"
for _ in $(seq "$busy"); do
    sh -c 'while :; do :; done' &
    loops+=($!)
done
sleep 1
echo "with $busy busy loops on $(nproc) cores (load $(cut -d' ' -f1 /proc/loadavg)):"
within=0
for run in $(seq "$runs"); do
    saved=$(delay)
    ok=no
    if [ "$saved" != failed ] && [ $((saved * 2)) -le $((quiet * 3)) ]; then
        ok=yes
        within=$((within + 1))
    fi
    printf '  run %2d: %s µs (%s)\n' "$run" "$saved" "$([ $ok = yes ] && echo 'within 1.5x' || echo 'OUT')"
done
echo "$within of $runs runs saved a delay within 1.5x of the quiet one ($quiet µs)"
