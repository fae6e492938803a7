#!/usr/bin/env bash
# Every interface the simulated chip takes, found and then used: for each of
# the 16 sets of inverted lines, with and without TXD powering the interface,
# at each CTS lag, `potctl detect --save` and then `potctl set 100 37 255`
# must confirm the three values. Lags past what a read delay covers must
# fail with the message that says so, saving nothing. One line a case, then
# a count; exit 1 when any case went otherwise.
#
# The default suite (tst_potctl detectSaveThenSet) runs a chosen few of these;
# this runs them all, which takes a while: a 50 ms lag costs ten seconds a
# case, as each CTS read then waits 100 ms.
#
#   scripts/detect_sweep.sh [POTCTL] [LAGS...]    (default: build/app/potctl, lags 0 300 2000 45000 50000)
set -euo pipefail
cd "$(dirname "$0")/.."
potctl=${1:-build/app/potctl}
shift || true
lags=("$@")
[ ${#lags[@]} -gt 0 ] || lags=(0 300 2000 45000 50000)
[ -x "$potctl" ] || { echo "detect_sweep: no $potctl (build the potctl target)" >&2; exit 2; }

# Every port on the simulated chip, the saved map in a folder of our own.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export XDG_CONFIG_HOME=$config POTPANEL_COM=sim
unset POTPANEL_TRACE POTPANEL_COM1 POTPANEL_COM3 POTPANEL_COM4 POTPANEL_COM5 POTPANEL_COM6 POTPANEL_COM7 \
    POTPANEL_COM8 POTPANEL_COM9

lines=(dtr rts cts txd)
good=0
bad=0
# CASE DEVICE EXPECT: EXPECT empty for "found and confirmed", else a text the
# refusal must contain.
run() {
    local device=$1 expect=$2 out err start took
    rm -f "$config/potpanel/potpanel.conf"
    start=$(date +%s.%N)
    if [ -z "$expect" ]; then
        if out=$(POTPANEL_COM2=$device "$potctl" detect --save 2>&1) \
            && out=$(POTPANEL_COM2=$device "$potctl" set 100 37 255 2>&1) \
            && [ "$out" = $'100\n37\n255' ]; then
            status=ok
        else
            status=FAILED
        fi
    else
        err=$(POTPANEL_COM2=$device "$potctl" detect --save 2>&1 >/dev/null) && status=FAILED || status=ok
        [[ "$err" == *"$expect"* ]] || status=FAILED
        [ ! -e "$config/potpanel/potpanel.conf" ] || ! grep -q 'COM2\.' "$config/potpanel/potpanel.conf" || status=FAILED
        out=$err
    fi
    took=$(echo "$(date +%s.%N) - $start" | bc)
    printf '%-7s %6.1f s  %s\n' "$status" "$took" "$device"
    if [ "$status" = ok ]; then
        good=$((good + 1))
    else
        bad=$((bad + 1))
        printf '        %s\n' "${out//$'\n'/$'\n        '}"
    fi
}

for lag in "${lags[@]}"; do
    for set in $(seq 0 15); do
        for power in "" ",txd-power"; do
            device=sim:pins=0
            for i in 0 1 2 3; do
                (( set >> i & 1 )) && device+=",invert-${lines[i]}"
            done
            device+=$power
            (( lag > 0 )) && device+=",cts-lag=$lag"
            run "$device" ""
        done
    done
done
run sim:cts-lag=65000 "CTS follows DTR only after "
run sim:cts-lag=200000 "CTS did not follow DTR within 100 ms: an adapter that late, or a cut read-back path"

echo "detect_sweep: $good cases as they should be, $bad otherwise"
[ $bad -eq 0 ]
