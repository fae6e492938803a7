#!/usr/bin/env bash
# Builds the fuzz targets with clang (preset "fuzz", in build-fuzz/) and runs
# each for a fixed time, from its seed inputs in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [TARGET...]      default: every target
#   POTPANEL_FUZZ_SECONDS=N          time per target (default 30)
#
# New inputs go to build-fuzz/corpus/<target>/, never into the repository.
# An input that breaks a target is kept as build-fuzz/findings/<target>-*:
# copy it into fuzz/corpus/<target>/, where the test suite replays it, and
# mend the fault with a test of its own in tests/. Exits non-zero when any
# target found something. clang and libFuzzer come from scripts/setup.sh --tests.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${POTPANEL_FUZZ_SECONDS:-30}

if ! command -v clang++ >/dev/null || [ ! -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
    echo "fuzz: clang or its libFuzzer is missing: run scripts/setup.sh --tests first" >&2
    exit 1
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

targets=("$@")
if ((${#targets[@]} == 0)); then
    for dir in fuzz/corpus/*/; do
        t=$(basename "$dir")
        [ -x "build-fuzz/fuzz/$t" ] && targets+=("$t")
    done
fi

# Every port on the simulated bus: nothing here may open a real device.
export POTPANEL_COM=sim XDG_CONFIG_HOME=/dev/null/potpanel-fuzz
unset POTPANEL_TRACE

mkdir -p build-fuzz/findings
failed=()
for t in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$t"
    echo "fuzz: $t for ${seconds} s"
    if ! "build-fuzz/fuzz/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
            -artifact_prefix="build-fuzz/findings/$t-" \
            "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"build-fuzz/$t.log" 2>&1; then
        failed+=("$t")
        tail -n 40 "build-fuzz/$t.log"
    fi
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)' "build-fuzz/$t.log" | sed "s/^/fuzz: $t: /" || true
done

if ((${#failed[@]})); then
    echo "fuzz: FOUND something in: ${failed[*]} (inputs in build-fuzz/findings/)"
    exit 1
fi
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, nothing found"
