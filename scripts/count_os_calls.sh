#!/bin/sh
# Counts, with strace, the system calls one potctl transaction makes on the
# serial backend: ioctls for the line operations and the scheduler calls of
# time-critical mode. The port is a pseudo-terminal made here; as a
# pseudo-terminal has no modem lines, strace answers every ioctl after the
# port is open with success (fault injection), so the whole transaction runs.
#
#   scripts/count_os_calls.sh BUILD_DIR [6|4]      needs strace and python3
set -eu
build=${1:?usage: count_os_calls.sh BUILD_DIR [6|4]}
ports=${2:-6}
potctl="$build/app/potctl"
# No saved port map: only the profile given here counts.
export XDG_CONFIG_HOME=/dev/null/potpanel-count
work=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT

# Holds a pseudo-terminal open until this script ends, and gives its name
# through a named pipe: reading it waits for the name however slow the
# machine, and ends (empty) if the holder dies first.
mkfifo "$work/pty"
python3 -c 'import os, pty, signal
m, s = pty.openpty(); print(os.ttyname(s), flush=True); os.close(s); signal.pause()' > "$work/pty" &
holder=$!
device=
read -r device < "$work/pty" || true
if [ -z "$device" ]; then
    echo "count_os_calls.sh: no pseudo-terminal could be made" >&2
    exit 1
fi

# First run: how many ioctls opening the port takes (no injection).
POTPANEL_COM=sim POTPANEL_COM2="$device" strace -f -e trace=ioctl -o "$work/open.txt" \
    "$potctl" --build "$ports" --port 2 set 127 >/dev/null 2>&1 || true
opening=$(grep -n -m1 -E 'TIOCM|BRK' "$work/open.txt" | cut -d: -f1)
opening=$((opening - 1))

# Second run: every later ioctl succeeds.
POTPANEL_COM=sim POTPANEL_COM2="$device" strace -f -e trace=ioctl,sched_getattr,sched_setscheduler \
    -e inject=ioctl:retval=0:when=$((opening + 1))+ -o "$work/run.txt" \
    "$potctl" --build "$ports" --port 2 set 127 >/dev/null 2>&1 || true

# The transaction: from time-critical mode's first call to its last.
awk '/sched_getattr/{on=1} on{print} on && /sched_setscheduler/{n++} n==2{exit}' "$work/run.txt" > "$work/tx.txt"
echo "$ports-port build, one transaction:"
echo "  line-operation ioctls: $(grep -c 'ioctl(' "$work/tx.txt")"
grep 'ioctl(' "$work/tx.txt" | sed -E 's/.*ioctl\([0-9]+, ([A-Z]+).*/    \1/' | sort | uniq -c
echo "  scheduler calls:       $(grep -c -E 'sched_(getattr|setscheduler)' "$work/tx.txt")"
