#!/usr/bin/env bash
# The one way this project runs Wine: in a private mount namespace whose
# /dev holds no serial device, so that Wine cannot reach one. (Wine links
# com1, or the next free comN, to the first built-in serial port (ttyS zero) whenever it exists,
# at every start; on some machines that is the console.)
#
#   scripts/wine.sh --make-prefix [DIR]
#       makes the Wine prefix DIR (wineboot, inside the namespace)
#   scripts/wine.sh [--prefix DIR] --start-server | --stop-server
#       keeps a wineserver for the prefix running until --stop-server (any
#       wineserver serving it already is stopped first, with its programs), so
#       that each run in between starts warm (otherwise it stops a few
#       seconds after a program ends); --stop-server ends it, and every
#       Wine process of the prefix with it
#   scripts/wine.sh [--prefix DIR] [--display :N] [--com N=PTY]... [--model LIB] [--input FILE] -- PROGRAM.exe ARGS...
#       runs PROGRAM.exe (a file, or one of Wine's own programs by name:
#       msiexec, regedit, reg) in prefix DIR, with dosdevices/comN linked to each
#       pseudo-terminal PTY (/dev/pts/M) given and no other comN link;
#       --model LIB preloads the modem-line model LIB (tests/wine), which
#       takes its configuration from POTPANEL_MODEL and
#       POTPANEL_MODEL_COUNTS in the environment; --input FILE, a regular
#       file, is the program's standard input; without it, what the
#       script's own standard input carries when that is a pipe or a file
#       (`printf '5\n9\n' | scripts/wine.sh -- potctl.exe set -`), read to
#       its end before the program starts; else /dev/null (a terminal is
#       never handed to Wine); --display :N shows its windows on the X
#       server :N (a local one, reached through its socket in
#       /tmp/.X11-unix; without it Wine gets no display)
#
# Wine's menu builder is off for every program run here
# (WINEDLLOVERRIDES winemenubuilder.exe=d): an installer's shortcuts stay in
# the prefix's Start menu, and no launcher that starts Wine outside this
# script is written into the user's desktop menus (~/.local/share/applications,
# ~/.config/menus).
#
# DIR defaults to $POTPANEL_WINE_PREFIX, else build-windows/wine-prefix;
# wine64 is /usr/lib/wine/wine64 (Debian's), or $POTPANEL_WINE64.
# The exit status is the program's; 125 when the script refuses to run.
#
# Inside the namespace /dev is a tmpfs with only null, zero, full, random,
# urandom, tty, ptmx (bound from the real /dev), pts (the real /dev/pts,
# where the caller's ptys are), a fresh shm and fd -> /proc/self/fd. Wine
# runs in a session of its own (no controlling terminal, so /dev/tty opens
# nothing), stdin from a file (or /dev/null). Wine's system processes and its
# wineserver stay in the namespace they started in; a run joins the
# wineserver already serving the prefix (found through the prefix's
# "wineserver" file on Debian), so the script refuses to run while one
# started outside its namespaces serves the prefix: that one would open
# files, com ports among them, in the machine's own /dev.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
self="$root/scripts/wine.sh"

refuse() {
    echo "wine.sh: refusing to run Wine: $*" >&2
    exit 125
}
usage() {
    echo "usage: scripts/wine.sh --make-prefix [DIR]" >&2
    echo "       scripts/wine.sh [--prefix DIR] --start-server | --stop-server" >&2
    echo "       scripts/wine.sh [--prefix DIR] [--display :N] [--com N=PTY]... [--model LIB] [--input FILE] -- PROGRAM.exe ARGS..." >&2
    exit 2
}

# A pty slave: /dev/pts/M, a character device of the pty slave majors (136-143).
is_pty() {
    [[ $1 =~ ^/dev/pts/[0-9]+$ ]] && [ -c "$1" ] || return 1
    local major=$((16#$(stat -L -c %t "$1")))
    ((major >= 136 && major <= 143))
}

inside=""
if [ "${1-}" = "--inside" ]; then
    inside=${2:?}
    shift 2
fi

prefix=${POTPANEL_WINE_PREFIX:-$root/build-windows/wine-prefix}
make=0
server=""
coms=()
model=""
input=/dev/null
display=""
while (($#)); do
    case "$1" in
        --make-prefix) make=1; if [ $# -ge 2 ] && [[ $2 != --* ]]; then prefix=$2; shift; fi ;;
        --prefix) [ $# -ge 2 ] || usage; prefix=$2; shift ;;
        --start-server) server=start ;;
        --stop-server) server=stop ;;
        --com) [ $# -ge 2 ] || usage; coms+=("$2"); shift ;;
        --model) [ $# -ge 2 ] || usage; model=$2; shift ;;
        --input) [ $# -ge 2 ] || usage; input=$2; shift ;;
        --display) [ $# -ge 2 ] || usage; display=$2; shift ;;
        --) shift; break ;;
        *) usage ;;
    esac
    shift
done
if ((make)) || [ -n "$server" ]; then
    ! ((make)) || [ -z "$server" ] || usage
    (($# == 0 && ${#coms[@]} == 0)) && [ -z "$model" ] && [ "$input" = /dev/null ] && [ -z "$display" ] || usage
else
    (($# >= 1)) || usage
fi

wine64=${POTPANEL_WINE64:-/usr/lib/wine/wine64}
[ -x "$wine64" ] || wine64=$(command -v wine64 || true)
[ -n "$wine64" ] && [ -x "$wine64" ] || refuse "wine64 is not installed (scripts/setup.sh --windows)"
wineserver="$(dirname "$wine64")/wineserver"
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

# A local X server only: its socket, not a network address.
[ -z "$display" ] || [[ $display =~ ^:[0-9]+$ ]] || refuse "--display $display is not :N"
[ -z "$display" ] || [ -S "/tmp/.X11-unix/X${display#:}" ] || refuse "--display $display: no X server socket /tmp/.X11-unix/X${display#:}"
for c in "${coms[@]}"; do
    [[ $c =~ ^([1-9][0-9]?|1[0-9][0-9]|2[0-4][0-9]|25[0-6])=(.+)$ ]] || refuse "--com $c is not N=PTY with N 1 to 256"
    is_pty "${c#*=}" || refuse "--com $c: ${c#*=} is not a pseudo-terminal (/dev/pts/M)"
done

if [ -z "$inside" ]; then
    # Outside: absolute paths, then the same arguments again in a new mount
    # namespace (a user namespace too when not root).
    mkdir -p "$(dirname "$prefix")"
    prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
    if [ -n "$model" ]; then
        [ -f "$model" ] || refuse "no model library $model"
        model=$(cd "$(dirname "$model")" && pwd)/$(basename "$model")
        [ -n "${POTPANEL_MODEL-}" ] || refuse "--model needs POTPANEL_MODEL (PTY=sim[:OPTIONS];...)"
    fi
    args=(--prefix "$prefix")
    ((make)) && args=(--make-prefix "$prefix")
    [ -n "$server" ] && args+=("--$server-server")
    for c in "${coms[@]}"; do args+=(--com "$c"); done
    [ -n "$model" ] && args+=(--model "$model")
    [ -n "$display" ] && args+=(--display "$display")
    if [ "$input" != /dev/null ]; then
        [ -f "$input" ] || refuse "--input $input is not a regular file"
        args+=(--input "$(cd "$(dirname "$input")" && pwd)/$(basename "$input")")
    fi
    # A pipe or a file on the script's own standard input is the program's
    # input, through a file as --input is: Wine's system processes inherit
    # the program's stdio and may outlive it.
    piped=""
    if ((!make)) && [ -z "$server" ] && [ "$input" = /dev/null ] && { [ -p /dev/stdin ] || [ -f /dev/stdin ]; }; then
        piped=$(mktemp /tmp/potpanel-wine-in.XXXXXX)
        trap 'rm -f "$piped"' EXIT
        cat >"$piped"
        args+=(--input "$piped")
    fi
    if ((!make)) && [ -z "$server" ]; then
        program=$1
        shift
        # Wine's own programs by name, found in the prefix's system32 by Wine.
        case "$program" in
            msiexec | msiexec.exe | regedit | regedit.exe | reg | reg.exe) ;;
            *)
                [ -f "$program" ] || refuse "no program $program (a file, or msiexec, regedit or reg)"
                program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program") ;;
        esac
        args+=(-- "$program" "$@")
    fi
    [ -d "$prefix" ] || ((make)) || refuse "no Wine prefix at $prefix (scripts/wine.sh --make-prefix $prefix)"
    # No wineserver of this prefix may live in this (the machine's) mount
    # namespace: the server folder is /tmp/<name in the prefix's
    # "wineserver" file>/server-DEV-INODE, DEV and INODE the prefix's in hex.
    if [ -d "$prefix" ]; then
        id=$(printf 'server-%s-%x' "$(stat -c %D "$prefix")" "$(stat -c %i "$prefix")")
        here=$(readlink /proc/$$/ns/mnt)
        for pid in $(pgrep -x 'wineserver(64)?' || true); do
            case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
                */"$id") [ "$(readlink "/proc/$pid/ns/mnt" 2>/dev/null)" != "$here" ] \
                    || refuse "wineserver $pid, started outside scripts/wine.sh, serves $prefix; stop it first" ;;
            esac
        done
    fi
    unshare=(unshare -m --propagation private)
    [ "$(id -u)" -eq 0 ] || unshare=(unshare -r -m --propagation private)
    stage=$(mktemp -d /tmp/potpanel-wine-dev.XXXXXX)
    trap 'rmdir "$stage" 2>/dev/null || true; [ -z "$piped" ] || rm -f "$piped"' EXIT
    status=0
    "${unshare[@]}" -- "$self" --inside "$stage" "${args[@]}" </dev/null || status=$?
    exit $status
fi

# Inside the namespace: build the new /dev in the stage folder, then put it
# over /dev.
mount -t tmpfs -o mode=755,size=64k potpanel-dev "$inside"
for node in null zero full random urandom tty ptmx; do
    touch "$inside/$node"
    mount --bind "/dev/$node" "$inside/$node"
done
mkdir "$inside/pts" "$inside/shm"
mount --bind /dev/pts "$inside/pts"
mount -t tmpfs -o mode=1777,size=64m potpanel-shm "$inside/shm"
ln -s /proc/self/fd "$inside/fd"
# A bind rather than a move: a user namespace (not root) may not move a
# mount over /dev.
mount --rbind "$inside" /dev
umount -l "$inside"

# Wine may have left comN links in the prefix, and the caller's are made
# anew: every link is ours.
dosdevices="$prefix/dosdevices"
if [ -d "$dosdevices" ]; then
    find "$dosdevices" -maxdepth 1 -iname 'com*' -type l -delete
fi
for c in "${coms[@]}"; do
    n=${c%%=*}
    ln -s "${c#*=}" "$dosdevices/com$n"
done

# Right before Wine: nothing serial may be visible.
shopt -s nullglob
serial=()
for entry in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/ttymxc* /dev/ttyO* /dev/rfcomm* /dev/console /dev/serial; do
    if [ -e "$entry" ] || [ -L "$entry" ]; then serial+=("$entry"); fi
done
((${#serial[@]} == 0)) || refuse "serial devices are visible in the namespace: ${serial[*]}"
for entry in /dev/* /dev/.[!.]*; do
    case "${entry#/dev/}" in
        null | zero | full | random | urandom | tty | ptmx | pts | shm | fd) ;;
        *) refuse "/dev/${entry#/dev/} is visible in the namespace (only null, zero, full, random, urandom, tty, ptmx, pts, shm, fd may be)" ;;
    esac
done
for entry in /dev/pts/*; do
    [[ ${entry#/dev/pts/} =~ ^([0-9]+|ptmx)$ ]] || refuse "$entry in /dev/pts is not a pty"
done
if [ -d "$dosdevices" ]; then
    for link in "$dosdevices"/*; do
        [[ $(basename "$link") =~ ^[cC][oO][mM][0-9]+$ ]] || continue
        is_pty "$(readlink "$link")" || refuse "$link points at $(readlink "$link"), not at a pty"
    done
fi
# What Wine writes to: a pipe, a file, a pty or /dev/null, never a serial
# line or the console.
for fd in 1 2; do
    if [ -c "/proc/$$/fd/$fd" ]; then
        kind=$(stat -L -c '%t:%T' "/proc/$$/fd/$fd")
        major=$((16#${kind%%:*}))
        ((major >= 136 && major <= 143)) || [ "$kind" = "1:3" ] \
            || refuse "file descriptor $fd is a character device ($kind) that is neither a pty nor /dev/null"
    fi
done

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINELOADER="$wine64"
unset DISPLAY WAYLAND_DISPLAY
[ -z "$display" ] || export DISPLAY="$display"
if ((make)); then
    status=0
    # A 64-bit-only Wine has no syswow64: wineboot's try at its rundll32
    # fails harmlessly, and its line is left out.
    setsid -w "$wine64" wineboot --init </dev/null 2> >(grep -v 'syswow64.*rundll32\.exe' >&2) || status=$?
    setsid -w "$wineserver" -w || true
    # Whatever links Wine made at its start, none stays.
    [ ! -d "$dosdevices" ] || find "$dosdevices" -maxdepth 1 -iname 'com*' -type l -delete
    exit $status
fi
case "$server" in
    # A wineserver already serving the prefix (one lingering after a run
    # would stop a few seconds after its last program) is replaced.
    start)
        setsid "$wineserver" -p </dev/null >/dev/null 2>&1 && exit 0
        "$wineserver" -k </dev/null >/dev/null 2>&1 || true
        "$wineserver" -w </dev/null >/dev/null 2>&1 || true
        exec setsid "$wineserver" -p </dev/null >/dev/null 2>&1 ;;
    stop) exec "$wineserver" -k </dev/null >/dev/null 2>&1 ;;
esac
# The program writes to files that the script then copies to its own
# output: the processes Wine starts beside it (services.exe, explorer.exe,
# ...) inherit its stdio and may outlive it, and would otherwise keep the
# caller's pipes open.
[ "$input" = /dev/null ] || [ -f "$input" ] || refuse "--input $input is not a regular file"
out=$(mktemp -d /tmp/potpanel-wine-out.XXXXXX)
[ -n "$model" ] && export LD_PRELOAD="$model"
status=0
setsid -w "$wine64" "$@" <"$input" >"$out/stdout" 2>"$out/stderr" || status=$?
unset LD_PRELOAD
cat "$out/stdout"
cat "$out/stderr" >&2
rm -r "$out"
exit $status
