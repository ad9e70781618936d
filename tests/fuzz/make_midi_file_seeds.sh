#!/bin/bash
# Writes the seed inputs of fuzz_midi_file: small files that csvmidi (package midicsv) and abc2midi
# (package abcmidi) write, each with a feature of the format the reader must get right.
#
#   bash tests/fuzz/make_midi_file_seeds.sh tests/fuzz/corpus/midi_file
set -euo pipefail
out=${1:?the folder to write the seeds into}
mkdir -p "$out"

csv() {  # NAME OPTIONS... < CSV
    local name=$1
    shift
    csvmidi "$@" - "$out/$name"
}

csv running_status <<'CSV'
0, 0, Header, 0, 1, 96
1, 0, Start_track
1, 0, Tempo, 500000
1, 0, Note_on_c, 0, 60, 90
1, 48, Note_on_c, 0, 60, 0
1, 48, Note_on_c, 0, 64, 90
1, 96, Note_off_c, 0, 64, 0
1, 96, End_track
0, 0, End_of_file
CSV
csv expanded_status -x <<'CSV'
0, 0, Header, 0, 1, 96
1, 0, Start_track
1, 0, Note_on_c, 0, 60, 90
1, 24, Note_on_c, 0, 60, 90
1, 48, Note_off_c, 0, 60, 0
1, 72, Note_off_c, 0, 60, 0
1, 96, End_track
0, 0, End_of_file
CSV
csv smpte_25 <<'CSV'
0, 0, Header, 0, 1, 59176
1, 0, Start_track
1, 25, Note_on_c, 0, 60, 90
1, 1025, Note_off_c, 0, 60, 0
1, 2000, End_track
0, 0, End_of_file
CSV
csv format1_chords <<'CSV'
0, 0, Header, 1, 3, 4
1, 0, Start_track
1, 0, Tempo, 500000
1, 6, Tempo, 300000
1, 6, End_track
2, 0, Start_track
2, 0, Title_t, "chords"
2, 0, Note_on_c, 0, 60, 90
2, 0, Note_on_c, 0, 64, 90
2, 0, Note_on_c, 0, 67, 90
2, 2, Note_off_c, 0, 60, 0
2, 2, Note_off_c, 0, 64, 0
2, 2, Note_off_c, 0, 67, 0
2, 4, Note_on_c, 0, 21, 90
2, 8, Note_off_c, 0, 21, 0
2, 12, End_track
3, 0, Start_track
3, 0, System_exclusive, 3, 126, 127, 9
3, 0, Note_on_c, 9, 38, 90
3, 1, Note_off_c, 9, 38, 0
3, 5, Note_on_c, 1, 48, 90
3, 7, Note_off_c, 1, 48, 0
3, 7, End_track
0, 0, End_of_file
CSV
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/tune.abc" <<'ABC'
X:1
T:Seed
M:6/8
L:1/8
Q:3/8=100
K:G
D|GAG GAB|[Q:3/8=80]c2A BGE|[DFA]3 z2|
ABC
abc2midi "$dir/tune.abc" -o "$out/abc2midi" >/dev/null
