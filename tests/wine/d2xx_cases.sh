# potctl.exe over the FTDI driver's D2XX library: the tests' model
# ftd2xx.dll (tests/d2xx) in the prefix's System32, its chips given by
# POTPANEL_D2XX. Sourced by tests/wine/run_wine_tests.sh after
# potctl_cases.sh, whose potctl(), printed() and refused() it uses, with
# COM2-COM4 declared as its ptys. The model DLL is there only while these
# cases run (d2xx_remove, also at the script's cleanup).

d2xx_dll="$POTPANEL_WINE_PREFIX/drive_c/windows/system32/ftd2xx.dll"
d2xx_install() { cp "$root/build-windows/tests/wine/ftd2xx.dll" "$d2xx_dll"; }
d2xx_remove() { rm -f "$d2xx_dll"; }

# d2xx CHIPS [MODEL COM...] -- ARGS: potctl.exe with the model's
# chips CHIPS (POTPANEL_D2XX), and the modem-line model too where MODEL is
# given (potctl()'s first argument, "" for none); sets what potctl() sets,
# and log: the model DLL's lines (a "burst" a write, a "close" a chip).
d2xx() {
    local chips=$1
    shift
    [ "$1" = "--" ] && set -- "" "$@"
    : >"$work/d2xx.log"
    POTPANEL_D2XX="$chips" POTPANEL_D2XX_LOG='Z:'"${work//\//\\}"'\d2xx.log' potctl "$@"
    log=$(cat "$work/d2xx.log")
}

# Why the log does not show chip SERIAL closed holding wiper 0 at VALUE.
holds() { grep -q "^close $1 .* wiper0=$2 " <<<"$log" || echo "the model's log: $log"; }
# Why the log shows a write to chip SERIAL.
untouched() { ! grep -q "^burst $1 " <<<"$log" || echo "chip $1 was written: $log"; }
# Why the sections (the bursts of more than one state) do not each take
# at most OUT transfers and MS milliseconds of the model's time, or why
# there are none.
sections_within() {
    awk -v out="$1" -v ms="$2" '
        $1 == "burst" { split($3, b, "="); split($4, o, "="); split($5, t, "=")
                        if (b[2] + 0 > 1) { n++; if (o[2] + 0 > out + 0 || t[2] + 0 > ms + 0) bad = bad " " $0 } }
        END { if (!n) print "no sections"; else if (bad) print "sections over " out " OUT transfers or " ms " ms:" bad }' \
        <<<"$log"
}

d2xx_cases() {
    local trace='Z:'"${work//\//\\}"'\d2xx.trace' build
    d2xx_install

    # ftdi: in both builds: confirmed, and the line operations those of the
    # Linux build on "sim", byte for byte.
    for build in 6 4; do
        POTPANEL_COM2=ftdi: POTPANEL_TRACE="$trace" d2xx "A10K3L2P@7" -- --build $build set 1 127 255
        check "D2XX ftdi:, build $build: set 1 127 255 confirmed, the chip holds 255" \
            "$(printed 0 $'1\n127\n255')$(holds A10K3L2P 255)"
        POTPANEL_COM=sim POTPANEL_TRACE="$work/linux.txt" "$potctl_linux" --build $build set 1 127 255 >/dev/null 2>&1
        check "D2XX ftdi:, build $build: the trace is the Linux build's on sim" \
            "$(cmp "$work/d2xx.trace" "$work/linux.txt" 2>&1)"
        POTPANEL_COM2=ftdi: d2xx "A10K3L2P@7" -- --build $build get
        check "D2XX ftdi:, build $build: get reads the chip's power-up wipers" "$(printed 0 'pot0=0 pot1=0')"
    done

    # The COM port the user picks runs as its chip, by each of its names;
    # of two chips, only that one.
    for name in COM9 '\\.\COM9'; do
        POTPANEL_COM2=$name d2xx "A10K3L2P@7;B20X9Q1C@9" -- set 99
        check "D2XX: COM2 as $name, two chips: B20X9Q1C (COM9) takes 99, A10K3L2P nothing" \
            "$(printed 0 99)$(holds B20X9Q1C 99)$(untouched A10K3L2P)"
    done
    POTPANEL_COM2=COM9 d2xx "A10K3L2P@7;B20X9Q1C@9" -- list
    check "D2XX: list names each chip's COM port, the one that runs in bit-bang, and which COMn uses it" "$(
        grep -qxF '  ftdi:A10K3L2P  (COM7, FT232R USB UART, FTDI, serial A10K3L2P, COM7 runs in bit-bang (serial:COM7 keeps the COM driver); no COM port uses it)' <<<"$out" \
            && grep -qxF '  ftdi:B20X9Q1C  (COM9, FT232R USB UART, FTDI, serial B20X9Q1C, COM9 runs in bit-bang (serial:COM9 keeps the COM driver); COM2)' <<<"$out" \
            || echo "status $status, output: $out, errors: $err")"

    # A chip saved for a port by its name, as the window's menu saves it.
    d2xx "A10K3L2P@7;B20X9Q1C@9" -- map 5 ftdi:B20X9Q1C
    d2xx "A10K3L2P@7;B20X9Q1C@9" -- --port 5 set 17
    check "D2XX: map 5 ftdi:B20X9Q1C, then set on COM5: B20X9Q1C takes 17" "$(printed 0 17)$(holds B20X9Q1C 17)"
    d2xx "A10K3L2P@7;B20X9Q1C@9" -- map 5 --default

    # COM2 is the modem model's pty and a chip's COM port: bit-bang takes
    # it; "serial:COM2" keeps the COM driver.
    d2xx "A10K3L2P@2" "$pty1=sim" 2="$pty1" -- set 42
    check "D2XX: a chip's COM port runs in bit-bang, its COM driver untouched" \
        "$(printed 0 42)$(holds A10K3L2P 42)$([ -z "$counts" ] || echo "the COM driver was used: $counts")"
    d2xx "A10K3L2P@2" "$pty1=sim" 2="$pty1" -- --device serial:COM2 set 43
    check "D2XX: serial:COM2 keeps the COM driver" \
        "$(printed 0 43)$(untouched A10K3L2P)$(grep -q ' wiper0=43 ' <<<"$counts" || echo "counts: $counts")"

    # A chip open in another program: refused, nothing written, exit 3.
    for name in ftdi:A10K3L2P ftdi:; do
        POTPANEL_COM2=$name d2xx "A10K3L2P@7,busy" -- set 5
        check "D2XX: $name open in another program: refused, nothing written, exit 3" \
            "$(refused 3 'is open in another program')$(untouched A10K3L2P)"
    done

    # No chip at the name: refused, exit 3, naming what is there.
    POTPANEL_COM2=ftdi:ZZZ d2xx "A10K3L2P@7" -- set 5
    check "D2XX: ftdi:ZZZ, no such chip: refused, exit 3, naming the chips attached" \
        "$(refused 3 'no FTDI chip has the serial number ZZZ (attached: ftdi:A10K3L2P)')$(untouched A10K3L2P)"
    POTPANEL_COM2=ftdi: d2xx "" -- set 5
    check "D2XX: ftdi:, no chip attached: refused, exit 3" "$(refused 3 'no FTDI chip found')"
    POTPANEL_COM2=COM9 d2xx "A10K3L2P@7" -- check
    check "D2XX: check on COM9, no chip there: says why bit-bang is not used" \
        "$(grep -qxF '        bit-bang not used: no FTDI chip the FTDI driver lists is COM9' <<<"$out" || echo "status $status, output: $out, errors: $err")"

    # No DS1803 at the address: not confirmed, exit 1, and the line
    # operations those of the Linux build on a simulated bus without it.
    POTPANEL_COM2=ftdi: POTPANEL_TRACE="$trace" d2xx "A10K3L2P@7,absent" -- set 5
    POTPANEL_COM=sim:absent POTPANEL_TRACE="$work/linux.txt" "$potctl_linux" set 5 >/dev/null 2>&1
    check "D2XX: no DS1803 at the address: not confirmed, exit 1, the trace the Linux build's on sim:absent" \
        "$(refused 1 'the chip did not answer')$(cmp "$work/d2xx.trace" "$work/linux.txt" 2>&1)"

    # A chip whose clock stops: the read times out short, which is told,
    # never taken for samples.
    POTPANEL_COM2=ftdi: d2xx "A10K3L2P@7,stall=60" -- set 5
    check "D2XX: a read that times out short: the port fails, exit 3" \
        "$(refused 3 'samples (its bit-bang clock stopped)')"

    # Samples of an earlier program, in flight past the purge, are read and
    # dropped before the first state: the transaction is the same.
    POTPANEL_COM2=ftdi: POTPANEL_TRACE="$trace" d2xx "A10K3L2P@7,stale=300,txd-power" -- set 1 127 255
    POTPANEL_COM=sim POTPANEL_TRACE="$work/linux.txt" "$potctl_linux" set 1 127 255 >/dev/null 2>&1
    check "D2XX: samples left unread by an earlier program: confirmed, the trace the Linux build's" \
        "$(printed 0 $'1\n127\n255')$(holds A10K3L2P 255)$(cmp "$work/d2xx.trace" "$work/linux.txt" 2>&1)"

    # The latency timer: set low, each section is one OUT transfer within
    # 5 ms of the model's time; a chip that keeps 16 ms shows in the same
    # measure.
    POTPANEL_COM2=ftdi: d2xx "A10K3L2P@7" -- set 1 127 255
    check "D2XX: each section in 1 OUT transfer and at most 5 ms" "$(sections_within 1 5)"
    POTPANEL_COM2=ftdi: d2xx "A10K3L2P@7,latency16" -- set 1 127 255
    check "D2XX: a chip that keeps its latency at 16 ms: sections over 16 ms" \
        "$([ -z "$(sections_within 1 16)" ] && echo "sections within 16 ms: $log")"

    # No FTDI driver: ftdi: says what is missing and where to get it; a COM
    # port runs as before, and check says why bit-bang was not used.
    d2xx_remove
    POTPANEL_COM2=ftdi: d2xx "A10K3L2P@7" -- set 5
    check "D2XX: no ftd2xx.dll: ftdi: refused, exit 3, naming the library and where to get it" \
        "$(refused 3 "the FTDI driver's library (ftd2xx.dll) is not installed: install FTDI's driver (Windows Update")"
    d2xx "A10K3L2P@2" "$pty1=sim" 2="$pty1" -- check
    check "D2XX: no ftd2xx.dll: COM2 runs through its COM driver, check says why not in bit-bang" "$(
        [ "$status" -eq 0 ] && grep -qF "        bit-bang not used: the FTDI driver's library (ftd2xx.dll) is not installed" <<<"$out" \
            && grep -q ' wiper0=' <<<"$counts" || echo "status $status, output: $out, errors: $err, counts: $counts")"
}
d2xx_cases
