# potctl.exe under Wine, against the modem-line model: sourced by
# tests/wine/run_wine_tests.sh, which has made the ptys ($pty1, $pty2,
# $pty3), the work folder ($work), started the wineserver and defined
# check(), count() and $model.
#
# The ports: COM2, COM3 and COM4 are declared to Wine (HKLM\Software\Wine\
# Ports) for the session, so that the system finds them by name
# (QueryDosDevice) as Windows finds its own; each run links them to the ptys
# it names. COM5 is never declared nor linked.

potctl_exe="$root/build-windows/app/potctl.exe"
potctl_linux="$root/build/app/potctl"
reg="$POTPANEL_WINE_PREFIX/drive_c/windows/system32/reg.exe"

# Declares COM2-COM4 as this run's ptys, then restarts the wineserver so that
# the session's mount manager makes them (it reads the Ports values when the
# session starts).
declare_ports() {
    local n pty
    for n in 2 3 4; do
        pty=pty$((n - 1))
        "$wine" -- "$reg" add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "${!pty}" /f </dev/null >/dev/null 2>&1 || return 1
    done
    "$wine" --stop-server && "$wine" --start-server
}
# Takes the declarations back (run_wine_tests.sh's cleanup): stale pty names
# must not stay in the prefix, nor the map the cases saved.
forget_ports() {
    "$wine" -- "$reg" delete 'HKLM\Software\Wine\Ports' /va /f </dev/null >/dev/null 2>&1
    "$wine" -- "$reg" delete 'HKCU\Software\potpanel' /f </dev/null >/dev/null 2>&1
    rm -rf "$POTPANEL_WINE_PREFIX"/drive_c/users/*/AppData/Local/potpanel
}

# potctl MODEL COM... [--input FILE | --pipe FILE] -- ARGS: runs potctl.exe
# with POTPANEL_MODEL=MODEL (none when empty) and the --com links given,
# standard input FILE given to scripts/wine.sh as --input, or piped into it
# (else /dev/null); sets out and err (without CRs), status and counts (the
# model's count lines).
potctl() {
    local config=$1
    shift
    local options=() pipe=/dev/null
    while [ "$1" != "--" ]; do
        case "$1" in
            --input) options+=(--input "$2"); shift ;;
            --pipe) pipe=$2; shift ;;
            *) options+=(--com "$1") ;;
        esac
        shift
    done
    shift
    [ -n "$config" ] && options+=(--model "$model")
    : >"$work/counts"
    status=0
    cat "$pipe" | POTPANEL_MODEL="$config" POTPANEL_MODEL_COUNTS="$work/counts" \
        "$wine" "${options[@]}" -- "$potctl_exe" "$@" >"$work/out" 2>"$work/err" || status=$?
    out=$(tr -d '\r' <"$work/out")
    err=$(tr -d '\r' <"$work/err")
    counts=$(cat "$work/counts")
}

# Why the run did not end with STATUS and print exactly EXPECTED (empty when
# it did).
printed() {
    [ "$status" -eq "$1" ] && [ "$out" = "$2" ] && [ -z "$err" ] \
        || echo "status $status (expected $1), output: $out, errors: $err"
}
# Why the run did not end with STATUS, saying TEXT on standard error.
refused() {
    [ "$status" -eq "$1" ] && grep -qF -- "$2" <<<"$err" \
        || echo "status $status (expected $1), output: $out, errors: $err"
}

# The number of line operations of each kind in trace FILE: "DTR RTS TXD CTS".
trace_ops() {
    awk '{ n[$1]++ } END { printf "%d %d %d %d\n", n["DTR"], n["RTS"], n["TXD"], n["CTS"] }' "$1"
}

# The map as potctl.exe saves it: list names the file as Windows sees it,
# C:\users\NAME\AppData\Local\potpanel\potpanel.conf, in the prefix's drive_c.
map_file() {
    local windows
    windows=$(sed -n 's/^Saved map: //p' <<<"$out")
    [[ $windows == 'C:\users\'*'\AppData\Local\potpanel\potpanel.conf' ]] || return 1
    windows=${windows#C:\\}
    echo "$POTPANEL_WINE_PREFIX/drive_c/${windows//\\//}"
}

potctl_cases() {
    # The map starts empty, and nothing saved stays behind.
    rm -rf "$POTPANEL_WINE_PREFIX"/drive_c/users/*/AppData/Local/potpanel
    if ! declare_ports; then
        check "COM2-COM4 declared to Wine" "reg.exe or the wineserver failed"
        return
    fi

    # A map an earlier version saved in the registry (through QSettings) is
    # read while there is no map file; the first save (detect --save below)
    # carries it into the file.
    "$wine" -- "$reg" add 'HKCU\Software\potpanel\potpanel\ports' /v COM1 /d COM2 /f </dev/null >/dev/null 2>&1
    potctl "$pty1=sim" 2="$pty1" -- --port 1 set 12
    check "the registry's map, no file yet: COM1 saved as COM2 reaches COM2's device" \
        "$(printed 0 12)$(grep -q "^$pty1 .* wiper0=12 " <<<"$counts" || echo "counts: $counts")"

    # The textbook interface: the values confirmed, and the trace (a Windows
    # path) the same as the Linux build's of the same command on "sim".
    local trace='Z:'"${work//\//\\}"'\trace.txt'
    POTPANEL_TRACE="$trace" potctl "$pty1=sim" 2="$pty1" -- set 1 127 255
    check "set 1 127 255: prints the three values" "$(printed 0 $'1\n127\n255')"
    check "set 1 127 255: the chip holds 255" "$(grep -q ' wiper0=255 ' <<<"$counts" || echo "counts: $counts")"
    cp "$work/counts" "$work/counts-three"
    POTPANEL_COM=sim POTPANEL_TRACE="$work/linux.txt" "$potctl_linux" set 1 127 255 >/dev/null 2>&1
    check "set 1 127 255: the trace (Z:\\...) is the Linux build's" \
        "$(cmp "$work/trace.txt" "$work/linux.txt" 2>&1)"

    # A Value Change Dump to a Windows path: the Linux build's declarations
    # and output line changes, in the same order (the times are the
    # machine's; SDA differs by nature: the simulated port sees the wire at
    # every change, a serial port only what each CTS read returns).
    POTPANEL_TRACE='Z:'"${work//\//\\}"'\wave.vcd' potctl "$pty1=sim" 2="$pty1" -- set 1 127 255
    POTPANEL_COM=sim POTPANEL_TRACE="$work/linux.vcd" "$potctl_linux" set 1 127 255 >/dev/null 2>&1
    check "set 1 127 255: the VCD (Z:\\...) holds the Linux build's output line changes" \
        "$(printed 0 $'1\n127\n255')$(cmp <(grep -v '^#\|^[01]s$' "$work/wave.vcd") <(grep -v '^#\|^[01]s$' "$work/linux.vcd") 2>&1)"

    # One Win32 call a line operation: the model's ioctls less those of
    # opening and closing the port (GetCommState, SetCommState) are two for
    # each DTR or RTS change (Wine's EscapeCommFunction is a TIOCMGET and a
    # TIOCMSET), one a TXD change (a break) and one a CTS read (a TIOCMGET).
    # Two runs that open and close alike: set 1, and set 1 127 255 above;
    # the difference of their ioctls is that of their line operations.
    cp "$work/trace.txt" "$work/trace-three.txt"
    POTPANEL_TRACE="$trace" potctl "$pty1=sim" 2="$pty1" -- set 1
    local dtr rts txd cts dtr3 rts3 txd3 cts3 mismatch=""
    read -r dtr rts txd cts < <(trace_ops "$work/trace.txt")
    read -r dtr3 rts3 txd3 cts3 < <(trace_ops "$work/trace-three.txt")
    local counts3
    counts3=$(cat "$work/counts-three")
    local -A one three
    for kind in TIOCMGET TIOCMSET TIOCSBRK TIOCCBRK TIOCMBIS TIOCMBIC; do
        one[$kind]=$(count "$kind")
        three[$kind]=$(counts=$counts3 count "$kind")
    done
    local escapes=$(((dtr3 + rts3) - (dtr + rts)))
    [ "$status" -eq 0 ] || mismatch+="set 1: status $status, $err; "
    [ $((three[TIOCMSET] - one[TIOCMSET])) -eq "$escapes" ] \
        || mismatch+="TIOCMSET grew by $((three[TIOCMSET] - one[TIOCMSET])), DTR and RTS changes by $escapes; "
    [ $((three[TIOCMGET] - one[TIOCMGET])) -eq $((escapes + cts3 - cts)) ] \
        || mismatch+="TIOCMGET grew by $((three[TIOCMGET] - one[TIOCMGET])), DTR, RTS changes and CTS reads by $((escapes + cts3 - cts)); "
    [ $((three[TIOCSBRK] + three[TIOCCBRK])) -eq "$txd3" ] && [ $((one[TIOCSBRK] + one[TIOCCBRK])) -eq "$txd" ] \
        || mismatch+="breaks ${three[TIOCSBRK]}+${three[TIOCCBRK]} and ${one[TIOCSBRK]}+${one[TIOCCBRK]}, TXD changes $txd3 and $txd; "
    [ "${one[TIOCMBIS]}${one[TIOCMBIC]}${three[TIOCMBIS]}${three[TIOCMBIC]}" = 0000 ] || mismatch+="TIOCMBIS/TIOCMBIC used; "
    check "one Win32 call a line operation (set 1 127 255 against set 1)" "$mismatch"
    echo "     (opening and closing: $((one[TIOCMSET] - dtr - rts)) TIOCMSET, $((one[TIOCMGET] - dtr - rts - cts)) TIOCMGET;" \
        "set 1 127 255: $((dtr3 + rts3)) DTR/RTS changes, $txd3 TXD, $cts3 CTS reads)"

    # Both wipers, other pins, get, scan, check.
    potctl "$pty1=sim" 2="$pty1" -- --pot both set 9 200
    check "set --pot both 9 200: both wipers take each value" \
        "$(printed 0 $'9\n200')$(grep -q ' wiper0=200 wiper1=200' <<<"$counts" || echo "counts: $counts")"
    potctl "$pty1=sim:pins=3" 2="$pty1" -- --pins 3 set 5
    check "set --pins 3 against a chip at pins 3" \
        "$(printed 0 5)$(grep -q ' wiper0=5 ' <<<"$counts" || echo "counts: $counts")"
    potctl "$pty1=sim:pins=3" 2="$pty1" -- set 5
    check "set at pins 0 against a chip at pins 3: no answer, exit 1" "$(refused 1 'a chip answers at pins 3')"
    potctl "$pty1=sim" 2="$pty1" -- get
    check "get: both wipers of a fresh chip" "$(printed 0 'pot0=0 pot1=0')"
    potctl "$pty1=sim:pins=3" 2="$pty1" -- scan
    check "scan: the chip at pins 3" "$(printed 0 'pins 3: write address 0x56 (0x2B)')"
    potctl "$pty1=sim" 2="$pty1" -- check
    check "check: every step ok on a textbook interface" \
        "$([ "$status" -eq 0 ] && ! grep -q FAILED <<<"$out" && grep -q '^ok .*the chip at pins 0 answers' <<<"$out" \
            || echo "status $status, output: $out, errors: $err")"

    # set - from a file, with the blank lines, comments and CRs it skips.
    printf '# values\r\n10\r\n\r\n0x20\n  \n250\n' >"$work/values"
    potctl "$pty1=sim" 2="$pty1" --input "$work/values" -- set -
    check "set - from a file" "$(printed 0 $'10\n32\n250')$(grep -q ' wiper0=250 ' <<<"$counts" || echo "counts: $counts")"

    # The same through a pipe into scripts/wine.sh, as a user runs it.
    potctl "$pty1=sim" 2="$pty1" --pipe "$work/values" -- set -
    check "set - from a pipe into scripts/wine.sh" "$(printed 0 $'10\n32\n250')"

    # A chip left in the middle of a read: get frees the bus first and reads
    # the chip's wipers, not its leftover bits; set writes again once.
    potctl "$pty1=sim:mid-read" 2="$pty1" -- get
    check "get over a chip left mid-read: the bus freed first, the true wipers" \
        "$([ "$status" -eq 0 ] && [ "$out" = 'pot0=0 pot1=0' ] && grep -q 'freed the bus; then read' <<<"$err" \
            || echo "status $status, output: $out, errors: $err")"
    potctl "$pty1=sim:mid-read" 2="$pty1" -- set 5
    check "set over a chip left mid-read: written again and confirmed" \
        "$([ "$status" -eq 0 ] && [ "$out" = 5 ] && grep -q 'written again' <<<"$err" \
            || echo "status $status, output: $out, errors: $err")"

    # Help's examples in the shells of Windows.
    potctl "" -- --help
    check "--help: examples in cmd.exe and PowerShell forms, none in POSIX shell's" \
        "$([ "$status" -eq 0 ] && grep -qF '    cmd.exe     (for /l %i in (0,1,255) do @echo %i) | potctl set -' <<<"$out" \
            && grep -qF "    PowerShell  \$env:POTPANEL_COM = 'sim'; potctl get" <<<"$out" \
            && ! grep -q 'seq 0 255' <<<"$out" || echo "status $status, output: $out, errors: $err")"
    check "--help: --hold ends with Ctrl+C or Ctrl+Break, the map is under %LOCALAPPDATA%" \
        "$([ "$status" -eq 0 ] && grep -qF 'until Ctrl+C or' <<<"$out" && grep -qF 'Ctrl+Break' <<<"$out" && ! grep -q SIGINT <<<"$out" \
            && grep -qF '%LOCALAPPDATA%\potpanel\potpanel.conf' <<<"$out" || echo "status $status, output: $out")"

    # An interface that inverts CTS, on COM3: detect finds it and saves it,
    # and set then confirms under the saved profile.
    potctl "$pty2=sim:invert-cts" 3="$pty2" -- --port 3 set 100
    check "inverted CTS, nothing saved: set fails" "$(refused 1 'potctl detect')"
    potctl "$pty2=sim:invert-cts" 3="$pty2" -- --port 3 detect --save
    check "inverted CTS: detect --save finds it and saves it" \
        "$([ "$status" -eq 0 ] && grep -qx 'Found: CTS inverted (the chip at pins 0 answers)' <<<"$out" \
            && grep -qx 'Saved for COM3' <<<"$out" || echo "status $status, output: $out, errors: $err")"
    potctl "$pty2=sim:invert-cts" 3="$pty2" -- --port 3 set 100 37 255
    check "inverted CTS, profile saved: set 100 37 255 prints the three values" "$(printed 0 $'100\n37\n255')"

    # A late CTS (an adapter that polls its modem status), on COM4: detect
    # finds a read delay (how long depends on the machine's speed), saves it,
    # and set confirms with it.
    potctl "$pty3=sim:cts-lag=2000" 4="$pty3" -- --port 4 detect --save
    local delay
    delay=$(sed -n 's/^Found: \([0-9]*\) µs before each CTS read (the chip at pins 0 answers)$/\1/p' <<<"$out")
    check "CTS 2000 µs late: detect --save finds a read delay of 2000 µs or more" \
        "$([ "$status" -eq 0 ] && [ -n "$delay" ] && ((delay >= 2000)) && grep -qx 'Saved for COM4' <<<"$out" \
            || echo "status $status, output: $out, errors: $err")"
    potctl "$pty3=sim:cts-lag=2000" 4="$pty3" -- --port 4 set 100
    check "CTS 2000 µs late, read delay saved: set 100 confirms" "$(printed 0 100)"

    # The map's round trip: COM6 saved as COM3 with its profile, list shows
    # it, the file under %LOCALAPPDATA% holds it, and a run on COM6 reaches
    # the device behind COM3.
    potctl "" 3="$pty2" -- map 6 COM3 --invert cts
    check "map 6 COM3 --invert cts" "$(printed 0 'COM6  COM3  (saved, present)  lines: CTS inverted (saved)')"
    potctl "" 2="$pty1" 3="$pty2" 4="$pty3" -- list
    check "list: COM1 saved (from the registry), COM2 present by default, COM3 and COM4 with their profiles, COM6 saved" \
        "$([ "$status" -eq 0 ] && grep -qx 'COM1  COM2  (saved, present)' <<<"$out" \
            && grep -qx 'COM2  COM2  (default, present)' <<<"$out" \
            && grep -qx 'COM3  COM3  (default, present)  lines: CTS inverted (saved)' <<<"$out" \
            && grep -qx "COM4  COM4  (default, present)  lines: $delay µs before each CTS read (saved)" <<<"$out" \
            && grep -qx 'COM5  COM5  (default, not found)' <<<"$out" \
            && grep -qx 'COM6  COM3  (saved, present)  lines: CTS inverted (saved)' <<<"$out" \
            || echo "status $status, output: $out, errors: $err")"
    local file
    file=$(map_file)
    check "the map file: %LOCALAPPDATA%\\potpanel\\potpanel.conf, as on Linux, the registry's map carried in" \
        "$([ -n "$file" ] && [ "$(tr -d '\r' <"$file")" = "$(printf '[ports]\nCOM1=COM2\nCOM3.invert=cts\nCOM4.read-delay=%s\nCOM6=COM3\nCOM6.invert=cts' "$delay")" ] \
            || echo "file ${file:-not named in: $out}: $(cat "$file" 2>&1)")"
    potctl "$pty2=sim:invert-cts" 3="$pty2" -- --port 6 set 77
    check "set on COM6, saved as COM3: reaches COM3's device" \
        "$(printed 0 77)$(grep -q "^$pty2 .* wiper0=77 " <<<"$counts" || echo "counts: $counts")"
    potctl "" -- map 6 --default
    check "map 6 --default: the saved device goes" \
        "$([ "$status" -eq 0 ] && ! grep -q '^COM6=' "$file" || echo "status $status, output: $out, errors: $err, file: $(cat "$file")")"

    # Beside the map: the user's own files stay, whatever their name; a
    # temporary file of a save that is gone (its PID in its name) goes.
    local folder=${file%/*}
    touch "$folder/potpanel.conf.backup" "$folder/potpanel.conf.orig01" "$folder/potpanel.conf.tmp-4000000-Ab12z9"
    potctl "" -- map 5 sim
    check "a save keeps potpanel.conf.backup and .orig01, removes a gone save's potpanel.conf.tmp-PID-XXXXXX" \
        "$([ "$status" -eq 0 ] && [ -f "$folder/potpanel.conf.backup" ] && [ -f "$folder/potpanel.conf.orig01" ] \
            && [ ! -e "$folder/potpanel.conf.tmp-4000000-Ab12z9" ] \
            || echo "status $status, errors: $err, left: $(ls "$folder")")"
    rm -f "$folder/potpanel.conf.backup" "$folder/potpanel.conf.orig01"
    # A lock naming a process of this host that is gone is taken over; the
    # one that names no process is named with its file.
    printf '4000000\npotctl\n%s\n' "$(hostname)" >"$folder/potpanel.conf.lock"
    potctl "" -- map 5 --default
    check "a lock of a gone process: taken over, the save done, no lock left" \
        "$([ "$status" -eq 0 ] && ! grep -q '^COM5=' "$file" && [ ! -e "$folder/potpanel.conf.lock" ] \
            || echo "status $status, output: $out, errors: $err, left: $(ls "$folder")")"

    # Environment variables reach potctl.exe as on Linux.
    POTPANEL_COM2=sim:pins=4 potctl "" -- scan
    check "POTPANEL_COM2=sim:pins=4: the simulated chip, no port" "$(printed 0 'pins 4: write address 0x58 (0x2C)')"
    POTPANEL_COM5='\\.\COM2' potctl "$pty1=sim" 2="$pty1" -- --port 5 set 7
    check "POTPANEL_COM5=\\\\.\\COM2: COM5 is the port COM2 names" \
        "$(printed 0 7)$(grep -q ' wiper0=7 ' <<<"$counts" || echo "counts: $counts")"

    # What goes wrong: no link for the port, a pty with no modem lines.
    potctl "$pty1=sim" 2="$pty1" -- --port 5 get
    check "COM5, neither declared nor linked: not found, exit 3" "$(refused 3 'cannot open COM5 (COM5): device not found')"
    potctl "$pty1=sim" 4="$pty3" -- --port 4 get
    check "a pty without the model (error 50): not a serial device, exit 3" \
        "$(refused 3 'COM4 (COM4): not a serial device')"
    potctl "" -- --port 5 --device 'C:\windows\win.ini' get
    check "a file as the device: not a serial device, exit 3" \
        "$(refused 3 'cannot open COM5 (C:\windows\win.ini): not a serial device (a regular file)')"
    potctl "" -- --port 5 --device 'C:\windows' get
    check "a folder as the device: not a serial device, not in use, exit 3" \
        "$(refused 3 'cannot open COM5 (C:\windows): not a serial device (a directory)')"
    # map saves nothing that could never be opened, and says why.
    potctl "" -- map 5 'C:\windows'
    check "map 5 C:\windows: not a serial device, nothing saved, exit 2" \
        "$(refused 2 'COM5 not saved: C:\windows: not a serial device (a directory)')"
    potctl "" -- map 5 'C:\windows\win.ini'
    check "map 5 C:\windows\win.ini: not a serial device, nothing saved, exit 2" \
        "$(refused 2 'COM5 not saved: C:\windows\win.ini: not a serial device (a regular file)')"
}
potctl_cases
