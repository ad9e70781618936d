#!/bin/bash
# Installs what is missing, builds Humtone with its tests and runs every test. Then builds the tests
# once more with AddressSanitizer and UndefinedBehaviorSanitizer and runs them again (the window
# tests too, offscreen); any sanitizer report fails that run. The end-to-end scripts (sound
# server, emulated PC, package, fuzzing, trace replay) run in the first pass only: the fuzz targets
# carry their own sanitizers. Before building, every C++ file is checked against .clang-format.
# A third pass builds the threaded tests (the lock-free queue, the renderer with a simulated card on
# two threads, the emulated device) with ThreadSanitizer and runs just those.
#   HUMTONE_SANITIZER_PASS=0 scripts/test.sh   skips the second and third passes
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
export QT_QPA_PLATFORM=offscreen

started=$(date +%s)
phase_started=$started
timings=()
phase_done() {
    local now
    now=$(date +%s)
    timings+=("$(printf '%-26s %4d s' "$1" $((now - phase_started)))")
    phase_started=$now
}
# A failing test's own lines (FAIL …, a failed gtest case) again at the end, where a log cut to its
# tail still shows them.
failures() {
    local dir log
    for dir in build-test build-asan; do
        log=$dir/Testing/Temporary/LastTest.log
        [ -s "$dir/Testing/Temporary/LastTestsFailed.log" ] && [ -f "$log" ] || continue
        echo "---- failed in $dir: $(tr '\n' ' ' <"$dir/Testing/Temporary/LastTestsFailed.log")"
        grep -E '^(FAIL |\[  FAILED  \]|\(attempt )|Failure$|: Failure' "$log" | head -n 60
    done
}
report() {
    failures
    echo "---- times"
    printf '%s\n' "${timings[@]}"
    echo "total                      $(($(date +%s) - started)) s"
}
trap report EXIT

status=0
# Every C++ file of the tree must match .clang-format; the run fails naming those that do not.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t sources < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
unformatted=()
for f in "${sources[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "Not formatted as .clang-format says (clang-format -i FILE):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    status=1
fi
phase_done "format check"

# The /usr prefix: the install test checks the files where a /usr install puts them (the registry
# file in /etc/xdg); the package test builds its own tree from debian/.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=ON -DHUMTONE_BENCH=ON >/dev/null
cmake --build build-test -j"$(nproc)"
phase_done "build"
rm -f build-test/Testing/Temporary/LastTest*.log
ctest --test-dir build-test --output-on-failure --timeout 900 || status=1
phase_done "tests"

if [ "${HUMTONE_SANITIZER_PASS:-1}" != 0 ]; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUMTONE_SANITIZE=ON \
        -DBUILD_TESTING=ON -DHUMTONE_BENCH=OFF >/dev/null
    cmake --build build-asan -j"$(nproc)"
    phase_done "sanitizer build"
    # Stop at the first report of either sanitizer, leaks included, and make it fail the test.
    export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    # Leaks inside the libraries under libsndfile, on its own failure paths (see the file).
    export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0
    rm -f build-asan/Testing/Temporary/LastTest*.log
    ctest --test-dir build-asan --output-on-failure --timeout 900 -LE e2e || status=1
    phase_done "sanitizer tests"

    threaded=(test_spsc_queue test_speaker_renderer test_emulated_port_device)
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUMTONE_TSAN=ON \
        -DBUILD_TESTING=ON -DHUMTONE_BENCH=OFF >/dev/null
    cmake --build build-tsan -j"$(nproc)" --target "${threaded[@]}"
    phase_done "thread sanitizer build"
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    # The emulated device needs an output to run its threads against: where no sound server runs,
    # ALSA's default device made a file, as in tests/e2e/alsa_file.sh.
    tsan_home=$(mktemp -d)
    printf 'pcm.!default {\n  type file\n  slave.pcm "null"\n  file "/dev/null"\n  format "raw"\n}\n' \
        >"$tsan_home/.asoundrc"
    # Each binary runs whole: its cases share the threads and the simulated card under test.
    for t in "${threaded[@]}"; do
        echo "== $t under ThreadSanitizer"
        HOME=$tsan_home build-tsan/tests/"$t" || status=1
    done
    rm -rf "$tsan_home"
    phase_done "thread sanitizer tests"
fi
exit $status
