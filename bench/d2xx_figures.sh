#!/usr/bin/env bash
# What a write with read-back costs through the FTDI driver's D2XX library
# on Windows, beside the Linux path through libftdi (bench_ftdi): potctl.exe
# under Wine over the tests' model ftd2xx.dll (tests/d2xx), whose clock is
# the FT232R model's (a state 10 µs, the latency timer, the USB packets). So
# the times are modelled times, not this machine's; the reference, in the
# same run, is the same chip with its latency timer left at 16 ms.
#
#   bench/d2xx_figures.sh [COUNT]
#
# COUNT values set per build (20 by default). Needs what
# tests/wine/run_wine_tests.sh builds (run it once first); prints the Linux
# figures too where build/bench/bench_ftdi and umockdev-wrapper are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
wine="$root/scripts/wine.sh"
potctl="$root/build-windows/app/potctl.exe"
dll="$root/build-windows/tests/wine/ftd2xx.dll"
export POTPANEL_WINE_PREFIX=${POTPANEL_WINE_PREFIX:-$root/build-windows/wine-prefix}
[ -f "$potctl" ] && [ -f "$dll" ] && [ -d "$POTPANEL_WINE_PREFIX" ] \
    || { echo "d2xx_figures: run tests/wine/run_wine_tests.sh first" >&2; exit 2; }
for variable in $(compgen -v POTPANEL_); do # the caller's ports would reach potctl.exe
    [ "$variable" = POTPANEL_WINE_PREFIX ] || unset "$variable"
done
count=${1:-20}
work=$(mktemp -d /tmp/potpanel-d2xx-figures.XXXXXX)
system32="$POTPANEL_WINE_PREFIX/drive_c/windows/system32"
cleanup() {
    rm -f "$system32/ftd2xx.dll"
    "$wine" --stop-server >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
cp "$dll" "$system32/ftd2xx.dll"
"$wine" --start-server

# run BUILD CHIP: sets COUNT values over COM7 (the chip CHIP's COM port);
# prints "SECTION-MS OUT STATES VALUE-MS": the median wiper section (a
# burst of more than one state: one write with read-back) in modelled ms,
# its OUT transfers and states, and the modelled time of every burst (the
# opening's single states too) over the values set.
run() {
    local values
    values=$(seq 1 "$count" | awk '{ printf "%d ", ($1 * 37) % 256 }')
    : >"$work/log"
    # shellcheck disable=SC2086
    POTPANEL_COM2=COM7 POTPANEL_D2XX="$2" POTPANEL_D2XX_LOG='Z:'"${work//\//\\}"'\log' \
        "$wine" -- "$potctl" --build "$1" set $values >/dev/null 2>&1 </dev/null
    awk -v n="$count" '
        function median(a, k,   i, j, t) {
            for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
            return a[int((k + 1) / 2)]
        }
        $1 == "burst" { split($3, b, "="); split($4, o, "="); split($5, t, "=")
                        total += t[2] + 0
                        if (b[2] + 0 > 1) { s++; ms[s] = t[2] + 0; out = o[2]; states = b[2] } }
        END { printf "%.2f %d %d %.2f\n", median(ms, s), out, states, total / n }' "$work/log"
}

echo "A write with read-back over D2XX (potctl.exe set, $count values, the model's time)"
printf '%-10s %-32s %11s %5s %7s %10s %9s\n' build path "section ms" OUT states "value ms" "vs 16 ms"
for build in 6 4; do
    name=$([ $build = 6 ] && echo six-port || echo four-port)
    read -r ref_ms ref_out ref_states ref_write < <(run $build "A10K3L2P@7,latency16")
    read -r ms out states write < <(run $build "A10K3L2P@7")
    printf '%-10s %-32s %11s %5s %7s %10s %9s\n' $name "D2XX, latency left at 16 ms" "$ref_ms" "$ref_out" \
        "$ref_states" "$ref_write" 1
    printf '%-10s %-32s %11s %5s %7s %10s %8.1fx\n' $name "D2XX, latency 2 ms" "$ms" "$out" "$states" "$write" \
        "$(echo "$ref_write / $write" | bc -l)"
done
echo "Goal: each wiper section in at most 2 OUT transfers and 5 ms modelled."

if [ -x build/bench/bench_ftdi ] && command -v umockdev-wrapper >/dev/null; then
    echo
    echo "The Linux path (libftdi), for comparison:"
    umockdev-wrapper build/bench/bench_ftdi
fi
