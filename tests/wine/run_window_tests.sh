#!/usr/bin/env bash
# potpanel6.exe and potpanel4.exe under Wine, on a virtual X server with a
# window manager, against the Linux windows on the same server: each case
# drives both with the same keys, clicks and close, on the simulated chip,
# and their line operations (POTPANEL_TRACE) must be the same, byte for
# byte. Then each window's picture is checked against the layout
# (layout_check.py), the Linux window's too.
#
#   tests/wine/run_window_tests.sh [PATTERN]
#
# runs every case, or those whose name has PATTERN (grep -E) in it.
#
# Builds the Linux windows (build/, preset default) and the Windows ones
# (build-windows/, preset windows) when they are missing or stale, makes the
# Wine prefix build-windows/wine-prefix (or $POTPANEL_WINE_PREFIX) once,
# runs Wine only through scripts/wine.sh. Needs xvfb, openbox, xdotool,
# x11-utils and imagemagick (scripts/setup.sh --windows). Prints
# "N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
. "$(dirname "$0")/common.sh"

for tool in Xvfb openbox xdotool xwininfo import convert; do
    command -v $tool >/dev/null || die "$tool is missing (scripts/setup.sh --windows)"
done
[ -f build/build.ninja ] || cmake --preset default >/dev/null || die "cannot configure build/"
cmake --build build --target potpanel6 potpanel4 >/dev/null || die "the Linux windows do not build"
[ -f build-windows/build.ninja ] || cmake --preset windows >/dev/null || die "cannot configure build-windows/"
cmake --build --preset windows --target potpanel6 potpanel4 >/dev/null || die "the Windows windows do not build"
shots=${POTPANEL_WINDOW_SHOTS-}
# The caller's settings reach neither window: every port is the simulated
# chip, the saved map an empty one of this run's own.
for variable in $(compgen -v POTPANEL_); do
    [ "$variable" = POTPANEL_WINE_PREFIX ] || unset "$variable"
done
unset QT_QPA_PLATFORM QT_SCALE_FACTOR QT_STYLE_OVERRIDE
if [ ! -d "$POTPANEL_WINE_PREFIX" ]; then
    echo "run_window_tests: making the Wine prefix $POTPANEL_WINE_PREFIX"
    "$wine" --make-prefix "$POTPANEL_WINE_PREFIX" >/dev/null 2>&1 || die "the Wine prefix could not be made"
fi

work=$(mktemp -d /tmp/potpanel-window-tests.XXXXXX)
xvfb=""
wm=""
dpi_set=0
cleanup() {
    rm -f "$POTPANEL_WINE_PREFIX/drive_c/windows/system32/ftd2xx.dll" # the D2XX cases' model
    ((dpi_set == 0)) || set_dpi ""
    "$wine" --stop-server >/dev/null 2>&1
    [ -z "$wm" ] || kill "$wm" 2>/dev/null
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The X server on the first free display it finds, 1920 x 1080 at 96 dpi:
# room for the window at 144 dpi too.
Xvfb -displayfd 5 -screen 0 1920x1080x24 -dpi 96 -nolisten tcp 5>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || die "Xvfb did not start"
display=:$(head -1 "$work/display")
export DISPLAY=$display
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
"$wine" --start-server || die "the wineserver did not start"

chosen() { [ -z "${pattern-}" ] || grep -qE -- "$pattern" <<<"$1"; }
pattern=${1-}
# set_dpi N: Windows programs of the prefix see a screen of N dpi (the
# user's LogPixels); set_dpi "": the prefix's own again.
set_dpi() {
    local reg="$POTPANEL_WINE_PREFIX/drive_c/windows/system32/reg.exe"
    if [ -n "$1" ]; then
        dpi_set=1
        "$wine" -- "$reg" add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f </dev/null >/dev/null 2>&1
    else
        "$wine" -- "$reg" delete 'HKCU\Control Panel\Desktop' /v LogPixels /f </dev/null >/dev/null 2>&1
        dpi_set=0
    fi
}

forget_map() {
    rm -rf "$POTPANEL_WINE_PREFIX"/drive_c/users/*/AppData/Local/potpanel "$work/config"
    mkdir -p "$work/config"
}

# The window's X id once it shows (its client area: Wine's and Qt's alike),
# or nothing after 120 s (a loaded machine starts Wine slowly).
window_id() {
    local id
    for _ in $(seq 1200); do
        id=$(xdotool search --onlyvisible --name 'DS1803' 2>/dev/null | head -1)
        [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.1
    done
}

# geometry ID: "LEFT TOP WIDTH HEIGHT" of window ID on the screen.
geometry() {
    xwininfo -id "$1" | awk -F: '/Absolute upper-left X/ { x = $2 } /Absolute upper-left Y/ { y = $2 }
        /Width/ { w = $2 } /Height/ { h = $2 } END { print x + 0, y + 0, w + 0, h + 0 }'
}

# act ID ACTION...: key:KEYS (xdotool key names), type:TEXT, click:X,Y (a
# left click at client X,Y), wheel-up:X,Y and wheel-down:X,Y (a notch
# there), press:X,Y, move:X,Y and release (a drag), each given time to
# land; wait:S waits S seconds more; cursor:FILE adds the mouse cursor's
# picture (cursor.py) to FILE; window:TITLE:FILE adds the geometry of the
# window named TITLE to FILE.
act() {
    local id=$1 x y at
    shift
    read -r x y _ < <(geometry "$id")
    for action in "$@"; do
        case $action in
            key:*) xdotool key --delay 60 ${action#key:} ;;
            type:*) xdotool type --delay 5 -- "${action#type:}" ;;
            click:* | wheel-up:* | wheel-down:* | press:* | move:*) at=${action#*:}
                xdotool mousemove --sync $((x + ${at%,*})) $((y + ${at#*,})) ;;&
            click:*) xdotool click 1 ;;
            wheel-up:*) xdotool click 4 ;;
            wheel-down:*) xdotool click 5 ;;
            press:*) xdotool mousedown 1 ;;
            release) xdotool mouseup 1 ;;
            wait:*) sleep "${action#wait:}" ;;
            cursor:*) python3 "$root/tests/wine/cursor.py" >>"${action#cursor:}" ;;
            window:*) at=${action#window:}
                geometry "$(xdotool search --onlyvisible --name "${at%%:*}" | head -1)" >>"${at#*:}" ;;
        esac
        sleep 0.3
    done
}

# run_window linux|windows PORTS TRACE ACTION...: starts the window on the
# simulated chip (POTPANEL_COM=$COM, default sim), acts, closes it with Alt+F4 and waits for its end; with
# SHOT set, takes the client area's picture there first. Sets `why` when it
# went wrong.
run_window() {
    local kind=$1 ports=$2 trace=$3 pid id
    shift 3
    forget_map
    rm -f "$trace"
    # The last case's window is gone first: its id must not be taken for this one's.
    for _ in $(seq 200); do
        [ -z "$(xdotool search --onlyvisible --name 'DS1803' 2>/dev/null)" ] && break
        sleep 0.1
    done
    if [ "$kind" = linux ]; then
        POTPANEL_COM=${COM:-sim} POTPANEL_TRACE="$trace" XDG_CONFIG_HOME="$work/config" build/app/potpanel$ports \
            >"$work/out" 2>&1 &
    else
        POTPANEL_COM=${WINDOWS_COM:-${COM:-sim}} POTPANEL_TRACE='C:\potpanel-window-test.trace' \
            "$wine" --display "$display" -- build-windows/app/potpanel$ports.exe </dev/null >"$work/out" 2>&1 &
    fi
    pid=$!
    id=$(window_id)
    if [ -z "$id" ]; then
        why="no window within 120 s: $(cat "$work/out")"
        kill $pid 2>/dev/null
        wait $pid 2>/dev/null
        # A Wine program that shows later would stand in the next case.
        if [ "$kind" != linux ]; then
            "$wine" --stop-server >/dev/null 2>&1
            "$wine" --start-server >/dev/null 2>&1
        fi
        return
    fi
    xdotool windowactivate --sync "$id" >/dev/null 2>&1
    sleep 0.5
    act "$id" "$@"
    if [ -n "${SHOT-}" ]; then
        import -window "$id" -depth 8 "ppm:$SHOT"
    fi
    xdotool windowactivate --sync "$id" key alt+F4 >/dev/null 2>&1
    for _ in $(seq 200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    if kill -0 $pid 2>/dev/null; then
        why="still running 20 s after Alt+F4"
        kill $pid 2>/dev/null
    fi
    wait $pid 2>/dev/null
    [ "$kind" = linux ] || mv "$POTPANEL_WINE_PREFIX/drive_c/potpanel-window-test.trace" "$trace" 2>/dev/null
}

# same_wire NAME PORTS ACTION...: both windows, the same actions, the same
# line operations.
same_wire() {
    local name=$1 ports=$2
    shift 2
    chosen "potpanel$ports.exe: $name" || return 0
    why=""
    run_window linux "$ports" "$work/linux.trace" "$@"
    [ -z "$why" ] || { check "potpanel$ports: $name" "Linux window: $why"; return; }
    run_window windows "$ports" "$work/windows.trace" "$@"
    [ -z "$why" ] || { check "potpanel$ports.exe: $name" "$why"; return; }
    check "potpanel$ports.exe: $name" "$(
        [ -s "$work/linux.trace" ] || echo "the Linux window wrote no trace"
        [ -f "$work/windows.trace" ] || echo "potpanel$ports.exe wrote no trace"
        cmp -s "$work/linux.trace" "$work/windows.trace" \
            || echo "line operations differ from the Linux window's: $(diff "$work/linux.trace" "$work/windows.trace" | head -5 | tr '\n' ' ')"
    )"
}

# last_transaction TRACE: the line operations of its last transaction.
last_transaction() {
    awk '/^REALTIME 1$/ { t = "" } { t = t $0 "\n" } /^REALTIME 0$/ { last = t } END { printf "%s", last }' "$1"
}

# same_last NAME PORTS COM ACTION...: both windows on the port COM, the same
# actions; their last transactions the same (on a slow port the positions
# in between depend on timing: the last one is always sent).
same_last() {
    local name=$1 ports=$2
    COM=$3
    shift 3
    chosen "potpanel$ports.exe: $name" || return 0
    why=""
    run_window linux "$ports" "$work/linux.trace" "$@"
    [ -z "$why" ] || { check "potpanel$ports: $name" "Linux window: $why"; COM=""; return; }
    run_window windows "$ports" "$work/windows.trace" "$@"
    COM=""
    [ -z "$why" ] || { check "potpanel$ports.exe: $name" "$why"; return; }
    check "potpanel$ports.exe: $name" "$(
        [ -n "$(last_transaction "$work/linux.trace")" ] || echo "no transaction in the Linux window's trace"
        [ "$(last_transaction "$work/linux.trace")" = "$(last_transaction "$work/windows.trace")" ] \
            || echo "its last transaction differs from the Linux window's ($(grep -c '^REALTIME 1' "$work/windows.trace") transactions, the Linux window $(grep -c '^REALTIME 1' "$work/linux.trace"))"
    )"
}

# same_shown NAME PORTS COM ACTION...: the exe on the port COM, then on
# the fast simulated chip, the same actions: once the wire is free both
# show the same values (the two value labels and their captions, pixel for
# pixel). On a slow port the outcomes come back through the wake.
same_shown() {
    local name=$1 ports=$2 slow=$3
    shift 3
    chosen "potpanel$ports.exe: $name" || return 0
    why=""
    COM=$slow SHOT="$work/slow.ppm" run_window windows "$ports" "$work/slow.trace" "$@"
    [ -z "$why" ] || { check "potpanel$ports.exe: $name" "$why"; return; }
    SHOT="$work/fast.ppm" run_window windows "$ports" "$work/fast.trace" "$@"
    [ -z "$why" ] || { check "potpanel$ports.exe: $name" "$why"; return; }
    local labels=482x51+264+72
    convert "$work/slow.ppm" -crop $labels +repage "$work/slow-labels.ppm"
    convert "$work/fast.ppm" -crop $labels +repage "$work/fast-labels.ppm"
    check "potpanel$ports.exe: $name" "$(cmp -s "$work/slow-labels.ppm" "$work/fast-labels.ppm" \
        || echo "the value labels differ from a fast port's once the wire is free")"
}

# Places in the client area, from the layout: the slider's arrows and its
# trough either side of the thumb, and port button N's label.
slider_y=172
left_arrow=300,$slider_y
right_arrow=716,$slider_y
trough_left=330,$slider_y
trough_right=690,$slider_y
port() { echo "click:80,$(($1 + 24 * ($2 - 1) + 8))"; } # port FIRST-TOP N

for ports in 6 4; do
    first=$((ports == 6 ? 88 : 112))
    same_wire "start-up and close" $ports
    same_wire "arrow, page, Home and End keys on the slider, steps past the ends" $ports \
        key:"Right Right Left Next Prior Up Down End Right Next Home Left Prior"
    same_wire "Tab reaches the checked port, arrows move the check, Tab goes back to the slider" $ports \
        key:"Tab Down Down Up" key:"Tab Right" key:"shift+Tab Left space" key:"shift+Tab End"
    same_wire "arrows past both ends of the port group wrap round, as the panel decides" $ports \
        key:"Tab Up Up" key:"Down" key:"shift+Tab Right" key:"Tab Left Left Right Right"
    same_wire "clicks on other ports, then on the checked one" $ports \
        "$(port $first 4)" "$(port $first 1)" "$(port $first 1)" key:Tab "$(port $first 2)" key:Right
    same_wire "the Menu key on the checked port, « Détecter l'interface », then a step" $ports \
        key:"Tab Menu" key:"Up Return" key:"shift+Tab Right"
    same_last "a slow port (1 ms a line operation): keys faster than the wire, the last position sent" $ports \
        sim:latency=1000 key:"Right Right Right Right Right Next"
    same_shown "a slow port: once the wire is free, the values a fast port shows" $ports \
        sim:latency=1000 key:"Right Right Right Right Right Next" wait:3
    same_wire "clicks on the slider's arrows and trough" $ports \
        click:$right_arrow click:$right_arrow click:$left_arrow click:$trough_right click:$trough_left \
        click:$trough_left
done

# Wheel notches on the slider, off it (over a port button) and past its
# ends: 3 a notch, toward 255 when turned down, the same in both windows.
same_wire "wheel notches on the slider and off it, at its ends too" 6 \
    wheel-down:$trough_left wheel-down:$trough_right wheel-up:$trough_left wheel-down:80,144 key:Home \
    wheel-up:$trough_left key:End wheel-down:$trough_left wheel-up:$right_arrow

# The same hand on both windows: wheel notches on the slider and off it,
# at its ends too, keys, clicks, and arrows past both ends of the port
# group.
for ports in 6 4; do
    first=$((ports == 6 ? 88 : 112))
    on_port=80,$((first + 24 * 2 + 8))
    same_wire "the same hand: wheel notches on and off the slider, keys, clicks, arrows past both ends of the port group" \
        $ports wheel-down:$trough_left wheel-down:$trough_right wheel-up:$trough_left wheel-down:$on_port \
        key:Home wheel-up:$trough_left key:End wheel-down:$trough_left key:Prior \
        "$(port $first 1)" key:Up key:Down key:Down "$(port $first $ports)" key:Down key:Up \
        key:shift+Tab wheel-down:$trough_right key:Left
done

# A drag of the thumb, from its place after start-up (127) in steps to the
# right: each window sends a position for each step, not only the last.
# (The two thumbs differ in width, so the positions may differ by one.)
name="potpanel6.exe: a drag of the thumb sends every position on the way, as the Linux window does"
if chosen "$name"; then
    why=""
    drag=(press:508,$slider_y move:528,$slider_y move:548,$slider_y move:568,$slider_y move:588,$slider_y
          move:608,$slider_y release)
    run_window linux 6 "$work/linux.trace" "${drag[@]}"
    [ -z "$why" ] && run_window windows 6 "$work/windows.trace" "${drag[@]}"
    linux_sent=$(grep -c '^REALTIME 1' "$work/linux.trace" 2>/dev/null)
    windows_sent=$(grep -c '^REALTIME 1' "$work/windows.trace" 2>/dev/null)
    check "$name" "$why$( ((linux_sent >= 7)) || echo "the Linux window sent $linux_sent transactions, not 2 at start and one a step"
        ((windows_sent == linux_sent)) || echo "$windows_sent transactions, the Linux window $linux_sent")"
fi

# non_navy PICTURE BOX: how many pixels of BOX (WxH+X+Y) are not navy;
# ink PICTURE BOX COLOUR: how many are COLOUR (#RRGGBB) exactly.
non_navy() { convert "$1" -crop "$2" +repage txt:- | grep -v '^#' | grep -vic '#000080'; }
ink() { convert "$1" -crop "$2" +repage txt:- | grep -ic "$3"; }

# An arrow key moves the check to COM3, and the focus with it: the focus
# mark (a dotted frame round its text) shows there, as after Tab.
name="potpanel6.exe: an arrow key that moves the check leaves the focus mark on the button checked"
if chosen "$name"; then
    why=""
    SHOT="$work/focus.ppm" run_window windows 6 "$work/focus.trace" key:"Tab Down"
    # The frame's top edge, a row above COM3's text.
    check "$name" "$why$([ -n "$why" ] || (($(non_navy "$work/focus.ppm" 40x1+62+137) >= 8)) \
        || echo "no focus mark on COM3")"
fi

# « Autre périphérique… » on COM2, and a long device that does not exist:
# the dialog opens over the window, whole on the screen (1920 x 1080), and
# grows to show the whole message, which wraps.
name="potpanel6.exe: the typed-device dialog opens over the window, on the screen, and shows a long message whole"
if chosen "$name"; then
    why=""
    rm -f "$work/dialog"
    run_window windows 6 "$work/dialog.trace" key:"Tab Menu" key:"Up Up Up Return" wait:1 \
        window:"Autre p":"$work/dialog" type:"C:\\appareil-$(printf 'abcdefghij%.0s' $(seq 28))" key:Return wait:1 \
        window:"Autre p":"$work/dialog" window:DS1803:"$work/dialog" key:Escape
    check "$name" "$why$([ -n "$why" ] || awk '
        NR == 1 { opened = $4 }
        NR == 2 { x = $1; y = $2; w = $3; h = $4 }
        NR == 3 { if (x + w / 2 < $1 || x + w / 2 > $1 + $3 || y + h / 2 < $2 || y + h / 2 > $2 + $4)
                      print "its middle is not over the window" }
        END { if (NR != 3) { print "no dialog"; exit }
              if (x < 0 || y < 0 || x + w > 1920 || y + h > 1080) print "not whole on the screen"
              if (h <= opened) print "it did not grow to the message" }' "$work/dialog" | tr '\n' ' ')"
fi

# « Détecter l'interface » on a slow port (20 ms a line operation): while it
# runs the mouse shows the busy cursor over the window, moving or not;
# after it, the arrow again.
name="potpanel4.exe: the busy cursor over the window while « Détecter l'interface » runs"
if chosen "$name"; then
    why=""
    rm -f "$work/cursor"
    COM=sim:latency=20000 run_window windows 4 "$work/cursor.trace" move:600,262 cursor:"$work/cursor" \
        key:"Tab Menu" key:"Up Return" move:610,266 cursor:"$work/cursor" wait:6 move:600,262 cursor:"$work/cursor"
    COM=""
    check "$name" "$why$([ -n "$why" ] || awk '
        NR == 2 && $0 == first { print "the arrow while it runs" }
        NR == 3 && $0 != first { print "not the arrow after it" }
        NR == 1 { first = $0 } END { if (NR != 3) print "no cursor read" }' "$work/cursor" | tr '\n' ' ')"
fi

# Over the model of the FTDI driver's D2XX library (tests/d2xx), in the
# prefix's System32 for these cases only: every port is COM7, an FTDI
# chip's COM port, which runs in bit-bang; the last transaction's line
# operations are still the Linux window's on the simulated chip (how many
# moves one transaction takes up depends on the port's speed).
d2xx_dll="$POTPANEL_WINE_PREFIX/drive_c/windows/system32/ftd2xx.dll"
cmake --build --preset windows --target ftd2xx_model >/dev/null || die "the model ftd2xx.dll does not build"
cp build-windows/tests/wine/ftd2xx.dll "$d2xx_dll"
for ports in 6 4; do
    name="COM7, an FTDI chip's, in bit-bang through ftd2xx.dll: slider keys"
    : >"$work/d2xx.log"
    WINDOWS_COM=COM7 POTPANEL_D2XX="A10K3L2P@7" POTPANEL_D2XX_LOG='Z:'"${work//\//\\}"'\d2xx.log' \
        same_last "$name" $ports "" key:"Right Right Left Next Prior End Right"
    ! chosen "potpanel$ports.exe: $name" || check "potpanel$ports.exe: $name: the chip holds 255" \
        "$(grep -q '^close A10K3L2P .* wiper0=255 ' "$work/d2xx.log" || echo "the model's log: $(cat "$work/d2xx.log")")"
done
rm -f "$d2xx_dll"

# The layout: each window's picture just after it opened.
for ports in 6 4; do
    for kind in linux windows; do
        why=""
        SHOT="$work/$kind$ports.ppm" run_window $kind $ports "$work/shot.trace"
        name="potpanel$ports$([ $kind = windows ] && echo .exe || echo ' (Linux)'): every control at its place in the picture"
        chosen "$name" || continue
        if [ -n "$why" ]; then
            check "$name" "$why"
        else
            check "$name" "$(python3 "$root/tests/wine/layout_check.py" "$work/$kind$ports.ppm" $ports | tr '\n' ';')"
        fi
        [ -z "$shots" ] || convert "$work/$kind$ports.ppm" "$shots/$kind$ports.png"
    done
done

# "Position commandée" and "Position confirmée" in Arial 13 bold: drawn
# unsmoothed, their ink fills some 480 and 430 pixels; regular, some 290;
# bold smoothed by Wine into grey strokes, some 210 and 180.
name="potpanel6.exe: the captions of the two values in bold"
if chosen "$name" && [ -f "$work/windows6.ppm" ]; then
    check "$name" "$(
        (($(ink "$work/windows6.ppm" 153x17+264+72 '#FF0000') >= 380)) || echo "« Position  commandée » not bold"
        (($(ink "$work/windows6.ppm" 137x17+608+72 '#008000') >= 340)) || echo "« Position confirmée » not bold")"
fi

# At 144 dpi (Windows' 150 %): every place and font scaled, no caption
# wrapped.
for ports in 6 4; do
    name="potpanel$ports.exe at 144 dpi: every control at 1.5 times its place, no caption wrapped, round indicators scaled"
    chosen "$name" || continue
    why=""
    set_dpi 144
    SHOT="$work/windows$ports-144.ppm" run_window windows $ports "$work/shot.trace"
    set_dpi ""
    if [ -n "$why" ]; then
        check "$name" "$why"
    else
        # COM1's round indicator, drawn by Wine's button at the screen's
        # dpi: 17 pixels high through its middle, 12 at 96 dpi.
        com1=$(((ports == 6 ? 88 : 112) * 3 / 2))
        check "$name" "$(python3 "$root/tests/wine/layout_check.py" "$work/windows$ports-144.ppm" $ports 144 | tr '\n' ';'
            (($(non_navy "$work/windows$ports-144.ppm" 1x26+81+$com1) >= 15)) || echo "COM1's indicator at its 96-dpi size")"
    fi
    [ -z "$shots" ] || convert "$work/windows$ports-144.ppm" "$shots/windows$ports-144.png"
done

echo "$passed passed, $failed failed"
((failed == 0))
