#!/usr/bin/env bash
# Compiles every source of the programs for Windows with MinGW, syntax only,
# against this machine's Qt headers: it catches a Windows code path that no
# longer compiles, though nothing here can run it.
# Needs g++-mingw-w64-x86-64-posix (apt-get install it).
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=x86_64-w64-mingw32-g++-posix
q=$(dirname "$(find /usr/include -path '*qt6/QtCore/qglobal.h' -print -quit)")/..
status=0
for f in core/*/*.cpp window/*.cpp cli/*.cpp app/*.cpp; do
    if ! "$cxx" -std=c++20 -fsyntax-only -Wno-attributes -Icore/sim -Icore/lines -Icore/ports -Icore/bus -Icore/chip -Iwindow -Icli -DPOTPANEL_VERSION=\"0\" \
        -I"$q" -I"$q/QtCore" -I"$q/QtGui" -I"$q/QtWidgets" -I"$q/QtSerialPort" "$f"; then
        echo "windows: $f does not compile" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "windows: every source compiles"
exit $status
