#!/bin/bash
# A sweep's steps against the kernel's wake-up floor: runs `humtone sweep 37 32000 10 1` (3196 steps
# of 1 ms) on the silent speaker and the bare timerfd loop (bench/timerfd_floor.cpp, the same steps)
# in turns, RUNS times each, so both see the same load. Prints the least and median wall time of
# each, the overrun of the least beyond the 3.196 s asked, and the ratio of the two overruns.
# A one-step run of each, in the same turns, tells the start-up apart from the steps: humtone loads
# the whole Qt and sound stack before its first step, the bare loop nothing.
#   bash bench/sweep_steps.sh BUILD_DIR [RUNS]   (HUMTONE=path picks another humtone binary)
set -euo pipefail
build=$(realpath "$1")
runs=${2:-5}
humtone=${HUMTONE:-$build/humtone}
floor=$build/bench/timerfd_floor
steps=3196  # (32000 - 37) / 10 + 1
for bin in "$humtone" "$floor"; do
    [[ -x $bin ]] || { echo "missing $bin (build the humtone and timerfd_floor targets)" >&2; exit 1; }
done

now_ns() { date +%s%N; }
declare -a t_humtone t_floor t_humtone1 t_floor1
for ((i = 0; i < runs; i++)); do
    start=$(now_ns)
    "$humtone" sweep 37 32000 10 1 --speaker=silent >/dev/null
    t_humtone+=($(($(now_ns) - start)))
    start=$(now_ns)
    "$floor" "$steps" 1
    t_floor+=($(($(now_ns) - start)))
    start=$(now_ns)
    "$humtone" sweep 37 37 10 1 --speaker=silent >/dev/null
    t_humtone1+=($(($(now_ns) - start)))
    start=$(now_ns)
    "$floor" 1 1
    t_floor1+=($(($(now_ns) - start)))
done

LC_ALL=C awk -v steps="$steps" -v h="${t_humtone[*]}" -v f="${t_floor[*]}" \
    -v h1="${t_humtone1[*]}" -v f1="${t_floor1[*]}" '
function sorted(s, a,   n, i, j, t) {
    n = split(s, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n
}
function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
BEGIN {
    asked = steps * 1e6  # ns
    nh = sorted(h, H); nf = sorted(f, F); sorted(h1, H1); sorted(f1, F1)
    printf "%-14s %9s %9s %12s %12s\n", "", "least s", "median s", "overrun s", "1 step s"
    printf "%-14s %9.3f %9.3f %12.3f %12.3f\n", "humtone sweep", H[1] / 1e9, median(H, nh) / 1e9, (H[1] - asked) / 1e9, H1[1] / 1e9
    printf "%-14s %9.3f %9.3f %12.3f %12.3f\n", "timerfd loop", F[1] / 1e9, median(F, nf) / 1e9, (F[1] - asked) / 1e9, F1[1] / 1e9
    if (F[1] > asked) printf "overrun ratio (least of %d each): %.2f\n", nh, (H[1] - asked) / (F[1] - asked)
    # The steps alone: the full run less the one-step run, per step beyond the 1 ms asked.
    hs = (H[1] - H1[1]) / (steps - 1) - 1e6; fs = (F[1] - F1[1]) / (steps - 1) - 1e6
    printf "per step beyond 1 ms, start-up left out: humtone %.1f us, timerfd loop %.1f us", hs / 1e3, fs / 1e3
    if (fs > 0) printf ", ratio %.2f", hs / fs
    printf "\n"
}'
