# What the Wine test scripts share, sourced by each after `set -uo pipefail`:
# the tree's root as the working folder, scripts/wine.sh (the only way they
# run Wine), the prefix and ccache's base, die(), and check() with its
# counts of cases passed and failed.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
wine="$root/scripts/wine.sh"
export POTPANEL_WINE_PREFIX=${POTPANEL_WINE_PREFIX:-$root/build-windows/wine-prefix}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root/..} CCACHE_NOHASHDIR=1

die() { echo "$(basename "$0" .sh): $*" >&2; exit 2; }

passed=0
failed=0
check() { # NAME CONDITION-TEXT: counts a case, printing why it failed
    if [ -z "$2" ]; then
        passed=$((passed + 1))
        echo "ok   $1"
    else
        failed=$((failed + 1))
        echo "FAIL $1: $2"
    fi
}
