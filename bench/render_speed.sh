#!/bin/bash
# Rendering to a file beside SoX, in one run: the least of 5 wall-clock times each, taken in turn,
#   - 32 s of sound as 48 kHz float WAV: `humtone sweep 37 32000 10 10` against
#     `sox -n -r 48000 -b 32 -e float x.wav synth 32 square 1000`;
#   - the same two as WAV on standard output, into a file (no sync before a rename: SoX never syncs,
#     humtone syncs a file it replaces, so that a crash cannot leave it empty);
#   - the same two as FLAC (humtone's 24-bit default; SoX's 24-bit);
#   - the start-up alone: `humtone --version` against `sox --version`;
# and the strongest alias of rendered 2 s tones at 1, 4.4 and 10 kHz (the strongest component that
# is neither DC nor a harmonic: tests/e2e/sound_analysis.py spurs), humtone beside SoX's square wave.
#   bash bench/render_speed.sh BUILD_DIR
set -uo pipefail
humtone=$(realpath "$1")/humtone
analysis=$(dirname "$(realpath "$0")")/../tests/e2e/sound_analysis.py
python=/usr/bin/python3
[ -x "$python" ] || python=python3
command -v sox >/dev/null || { echo "needs sox (apt-get install sox python3-numpy)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TIMEFORMAT=%R

# The least of 5 runs of a command, in seconds.
least() {
  local best=
  for _ in 1 2 3 4 5; do
    local t
    t=$( { time "$@" >/dev/null 2>&1; } 2>&1)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

for ext in wav flac; do
  h=$(least "$humtone" sweep 37 32000 10 10 --output="$work/h.$ext")
  if [ "$ext" = wav ]; then
    s=$(least sox -n -r 48000 -b 32 -e float "$work/s.$ext" synth 32 square 1000)
  else
    s=$(least sox -n -r 48000 -b 24 "$work/s.$ext" synth 32 square 1000)
  fi
  printf '32 s to %-4s  humtone %s s   sox %s s\n' "$ext" "$h" "$s"
done

h=$(least sh -c "\"$humtone\" sweep 37 32000 10 10 --output=- >\"$work/h-stream.wav\"")
s=$(least sh -c "sox -n -r 48000 -b 32 -e float -t wav - synth 32 square 1000 >\"$work/s-stream.wav\"")
printf '32 s to stdout humtone %s s   sox %s s\n' "$h" "$s"
printf 'start-up     humtone %s s   sox %s s\n' "$(least "$humtone" --version)" "$(least sox --version)"

for f in 1000 4400 10000; do
  "$humtone" tone "$f" 2000 --output="$work/h.wav" >/dev/null 2>&1
  sox "$work/h.wav" -t f32 "$work/h.f32"
  sox -n -r 48000 -b 32 -e float -t f32 "$work/s.f32" synth 2 square "$f" vol 0.25
  printf 'alias at %5s Hz  humtone: %s\n' "$f" "$("$python" "$analysis" spurs "$work/h.f32" "$f" | sed -n 's/^spurs at [^:]*: //p')"
  printf '                  sox:     %s\n' "$("$python" "$analysis" spurs "$work/s.f32" "$f" | sed -n 's/^spurs at [^:]*: //p')"
done
