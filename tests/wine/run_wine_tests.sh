#!/usr/bin/env bash
# The Windows build under Wine, against the modem-line model on ptys:
# tests/wine/probe.exe (the line calls alone), then potctl.exe's commands
# (potctl_cases.sh), then potctl.exe over the model of the FTDI driver's
# D2XX library (d2xx_cases.sh), run through scripts/wine.sh (the only way Wine runs
# here), on ptys made by this script, with tests/wine's model preloaded.
#
#   tests/wine/run_wine_tests.sh
#
# Builds the model and the Linux potctl (build/, preset default), the probe
# and potctl.exe (build-windows/, preset windows) when they are missing or
# stale, makes the Wine prefix
# build-windows/wine-prefix (or $POTPANEL_WINE_PREFIX) once, and keeps a
# wineserver running while the cases run. Prints "N passed, N failed";
# exits non-zero on any failure.
set -uo pipefail
. "$(dirname "$0")/common.sh"
model="$root/build/tests/wine/libmodem_model.so"
probe="$root/build-windows/tests/wine/probe.exe"

[ -f build/build.ninja ] || cmake --preset default >/dev/null || die "cannot configure build/"
cmake --build build --target modem_model potctl >/dev/null || die "the model or potctl does not build"
[ -f build-windows/build.ninja ] || cmake --preset windows >/dev/null || die "cannot configure build-windows/"
cmake --build --preset windows --target probe potctl ftd2xx_model >/dev/null \
    || die "the probe, potctl.exe or the model ftd2xx.dll does not build"
# The caller's port settings reach Windows programs too: none of them counts.
for variable in $(compgen -v POTPANEL_); do
    [ "$variable" = POTPANEL_WINE_PREFIX ] || unset "$variable"
done
if [ ! -d "$POTPANEL_WINE_PREFIX" ]; then
    echo "run_wine_tests: making the Wine prefix $POTPANEL_WINE_PREFIX"
    "$wine" --make-prefix "$POTPANEL_WINE_PREFIX" >/dev/null 2>&1 || die "the Wine prefix could not be made"
fi

# Three ptys, held open (masters and slaves) by a helper until this script ends.
coproc PTYS { python3 -c '
import os, sys
pairs = [os.openpty() for _ in range(3)]
print(" ".join(os.ttyname(slave) for _, slave in pairs), flush=True)
sys.stdin.read()
'; }
read -r -u "${PTYS[0]}" pty1 pty2 pty3 || die "no ptys"
work=$(mktemp -d /tmp/potpanel-wine-tests.XXXXXX)
ports_declared=0
cleanup() {
    rm -f "$POTPANEL_WINE_PREFIX/drive_c/windows/system32/ftd2xx.dll" # d2xx_cases.sh's model
    ((ports_declared == 0)) || forget_ports
    "$wine" --stop-server >/dev/null 2>&1
    kill "$PTYS_PID" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
"$wine" --start-server || die "the wineserver did not start"

# probe MODEL COM... -- ARGS: runs the probe with POTPANEL_MODEL=MODEL and
# the --com links given; sets out (its output), status, counts (the
# model's count lines).
probe() {
    local config=$1
    shift
    local links=()
    while [ "$1" != "--" ]; do links+=(--com "$1"); shift; done
    shift
    : >"$work/counts"
    status=0
    out=$(POTPANEL_MODEL="$config" POTPANEL_MODEL_COUNTS="$work/counts" \
        "$wine" "${links[@]}" --model "$model" -- "$probe" "$@" 2>&1 </dev/null) || status=$?
    out=${out//$'\r'/} # the Windows program's line ends
    counts=$(cat "$work/counts")
}

# count KIND: the model's count of KIND on its one line ("TIOCMGET=12 ...").
count() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$counts"; }

# Why a write-and-read-back run's calls do not match the model's ioctls
# (empty when they do): each EscapeCommFunction is a TIOCMGET and a
# TIOCMSET, each break one TIOCSBRK or TIOCCBRK, each GetCommModemStatus
# one TIOCMGET.
calls_mismatch() {
    local escape brk status
    read -r escape brk status < <(sed -n 's/^calls escape=\([0-9]*\) break=\([0-9]*\) status=\([0-9]*\).*/\1 \2 \3/p' <<<"$out")
    [ -n "${escape-}" ] || { echo "no calls line in: $out"; return; }
    [ "$(wc -l <<<"$counts")" -eq 1 ] || { echo "not one count line: $counts"; return; }
    [ "$(count TIOCMSET)" = "$escape" ] || echo "TIOCMSET $(count TIOCMSET), EscapeCommFunction $escape;"
    [ "$(count TIOCMGET)" = "$((escape + status))" ] \
        || echo "TIOCMGET $(count TIOCMGET), EscapeCommFunction $escape + GetCommModemStatus $status;"
    [ "$(($(count TIOCSBRK) + $(count TIOCCBRK)))" = "$brk" ] \
        || echo "TIOCSBRK $(count TIOCSBRK) + TIOCCBRK $(count TIOCCBRK), breaks $brk;"
    [ "$(count TIOCMBIS)$(count TIOCMBIC)" = "00" ] || echo "TIOCMBIS/TIOCMBIC used: $counts;"
}

# A textbook interface and chip: the value goes to the chip and reads back,
# with the expected ioctls.
probe "$pty1=sim" 2="$pty1" -- write 127
check "textbook chip: writes and reads back 127" \
    "$( [ $status -eq 0 ] && grep -qx 'read 127' <<<"$out" || echo "status $status, output: $out")"
check "textbook chip: the chip holds 127" "$(grep -q ' wiper0=127 ' <<<"$counts" || echo "counts: $counts")"
check "textbook chip: two ioctls an EscapeCommFunction, one a break or a status" "$(calls_mismatch)"

# An interface that inverts CTS: the probe inverting CTS confirms; not
# inverting, it reads the complement and the chip's acknowledges look absent.
probe "$pty2=sim:invert-cts" 2="$pty2" -- write 200 --invert-cts
check "inverted CTS, probe inverting: writes and reads back 200" \
    "$( [ $status -eq 0 ] && grep -qx 'read 200' <<<"$out" || echo "status $status, output: $out")"
check "inverted CTS, probe inverting: ioctls match the calls" "$(calls_mismatch)"
probe "$pty2=sim:invert-cts" 2="$pty2" -- write 200
check "inverted CTS, probe not inverting: no acknowledge, not confirmed" \
    "$( [ $status -eq 1 ] && grep -qx 'acknowledged no' <<<"$out" || echo "status $status, output: $out")"

# Two ptys modelled: each has its own bus; only the one on COM2 is used.
probe "$pty1=sim:pins=0;$pty2=sim:cts-lag=2000" 2="$pty1" 3="$pty2" -- write 33
check "two modelled ptys: COM2's takes 33, the other is left alone" \
    "$( [ $status -eq 0 ] && [ "$(wc -l <<<"$counts")" -eq 1 ] && grep -q "^$pty1 .* wiper0=33 " <<<"$counts" \
        || echo "status $status, output: $out, counts: $counts")"

# A pty the model was not told about has no modem lines: error 50 (not supported).
probe "$pty1=sim" 2="$pty3" -- escape
check "unmodelled pty: EscapeCommFunction fails with error 50" \
    "$( [ $status -eq 1 ] && grep -qx 'error 50' <<<"$out" || echo "status $status, output: $out")"

# No link for COM2: file not found.
probe "$pty1=sim" 3="$pty1" -- escape
check "no COM2 link: CreateFile fails with error 2" \
    "$( [ $status -eq 3 ] && grep -qxF 'open \\.\COM2: error 2' <<<"$out" || echo "status $status, output: $out")"

# The adapter vanishes mid-transaction (sim:unplug-after): the model fails
# the ioctl with EIO, which Wine reports as error 21 (device not ready).
probe "$pty1=sim:unplug-after=5" 2="$pty1" -- write 3
check "adapter unplugged after 5 line operations: the call fails with error 21" \
    "$( [ $status -eq 1 ] && grep -qx 'error 21' <<<"$out" || echo "status $status, output: $out")"

# A mistake in the model's configuration stops the run, naming it, rather
# than leave the pty unmodelled.
probe "$pty1=sim:bogus" 2="$pty1" -- write 3
check "unknown sim option in POTPANEL_MODEL: the run stops, naming it" \
    "$( [ $status -eq 125 ] && grep -q 'unknown simulated-bus option "bogus"' <<<"$out" || echo "status $status, output: $out")"

ports_declared=1
. "$root/tests/wine/potctl_cases.sh"
. "$root/tests/wine/d2xx_cases.sh"

echo "$passed passed, $failed failed"
((failed == 0))
