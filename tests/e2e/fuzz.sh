#!/bin/bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and UndefinedBehavior-
# Sanitizer on) and runs each one for a bounded time, starting from its seed corpus. Fails on any
# crash, sanitizer report, leak, hang or broken invariant; the input that did it is kept in
# <build-dir>/fuzz/artifacts/.
# Run as: bash fuzz.sh <humtone-binary> <source-dir> <build-dir>   (the binary is not used)
#   HUMTONE_FUZZ_SECONDS   seconds per target (default 60)
#   HUMTONE_FUZZ_TARGETS   which targets, e.g. "numbers registry" (default: all)
# Exit 77 (skipped) when clang or its libFuzzer runtime is missing (scripts/deps.sh test installs them).
set -euo pipefail

src=$(cd "$2" && pwd)
build=$(cd "$3" && pwd)
seconds=${HUMTONE_FUZZ_SECONDS:-60}

if ! command -v clang++ >/dev/null; then
    echo "SKIP: clang++ is not installed (scripts/deps.sh test)"
    exit 77
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
    echo "SKIP: clang++ has no libFuzzer runtime (libclang-rt-dev; scripts/deps.sh test)"
    exit 77
fi

fuzz_build=$build/fuzz
log=$fuzz_build/build.log
mkdir -p "$fuzz_build"
started=$(date +%s)
if ! { cmake -S "$src/tests/fuzz" -B "$fuzz_build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ &&
    cmake --build "$fuzz_build" -j2; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "FAIL: the fuzz targets did not build" >&2
    exit 1
fi
echo "fuzz targets built in $(($(date +%s) - started)) s"

if [ -n "${HUMTONE_FUZZ_TARGETS:-}" ]; then
    read -r -a targets <<<"$HUMTONE_FUZZ_TARGETS"
else
    targets=()
    for file in "$src"/tests/fuzz/fuzz_*.cpp; do
        name=$(basename "$file" .cpp)
        targets+=("${name#fuzz_}")
    done
fi

failed=()
for name in "${targets[@]}"; do
    # New inputs go to the build tree's corpus, which later runs start from as well; the seeds in the
    # source tree are only read.
    work=$fuzz_build/corpus/$name
    artifacts=$fuzz_build/artifacts/$name
    mkdir -p "$work" "$artifacts"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$artifacts/")
    [ -f "$src/tests/fuzz/$name.dict" ] && options+=(-dict="$src/tests/fuzz/$name.dict")
    run_log=$fuzz_build/$name.log
    status=0
    target_started=$(date +%s)
    "$fuzz_build/fuzz_$name" "${options[@]}" "$work" "$src/tests/fuzz/corpus/$name" >"$run_log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run_log" | tail -n1)
    corpus=$(find "$work" -type f | wc -l)
    echo "fuzz_$name: ${runs:-?} executions in $(($(date +%s) - target_started)) s," \
        "$corpus inputs in the corpus, exit status $status"
    if [ "$status" -ne 0 ]; then
        grep -E 'invariant broken|ERROR:|SUMMARY:|Test unit written|^ +#[0-9]+ .* in ' "$run_log" | head -n 40 >&2
        failed+=("$name")
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAIL: fuzz targets with findings: ${failed[*]} (inputs in $fuzz_build/artifacts/)" >&2
    exit 1
fi
echo "fuzzing: no findings"
