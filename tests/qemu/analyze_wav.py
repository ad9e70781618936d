#!/usr/bin/env python3
"""Finds what a PC speaker recording holds: runs of sound between silences, and inside each run the
stretches of one steady frequency (a sweep's steps, a re-tuned tone).

QEMU renders the speaker as a square wave of two fixed levels and silence as 0, so a run is where
the signal stays away from 0, and a frequency comes from the spacing of rising crossings through
the middle of the two levels. Standard library only.

usage: analyze_wav.py file.wav        prints the runs and their steps, as text and as JSON
"""
import array
import json
import sys
import wave

SILENCE_MS = 5.0  # the square wave passes 0 within one sample; this long at 0 is silence
CHUNK_MS = 10.0  # frequencies are compared over chunks of at least this long (and two periods)
CHUNK_TOLERANCE = 0.015  # a chunk this much away from its stretch's frequency starts a new stretch
EDGE_PERIODS = 2  # periods left out of the frequency on each side of a change


def load_mono(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise SystemExit("%s: expected 16-bit samples" % path)
        channels, rate = w.getnchannels(), w.getframerate()
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        samples.byteswap()
    return rate, samples[0::channels]  # the speaker is mono; every channel holds the same


def find_runs(x, rate):
    """(first, end) sample indices of each stretch of sound."""
    peak = max((abs(v) for v in x), default=0)
    if peak == 0:
        return [], 0
    quiet = peak // 8
    min_gap = int(rate * SILENCE_MS / 1000)
    runs, start, last_loud = [], None, None
    for i, v in enumerate(x):
        if abs(v) > quiet:
            if start is None:
                start = i
            elif i - last_loud > min_gap:
                runs.append((start, last_loud + 1))
                start = i
            last_loud = i
    if start is not None:
        runs.append((start, last_loud + 1))
    return runs, peak


def rising_crossings(x, first, end):
    """Sub-sample times where the wave rises through the middle of its two levels."""
    lo = min(x[first:end])
    hi = max(x[first:end])
    mid = (lo + hi) / 2.0
    times = []
    for i in range(max(first, 1), end):
        a, b = x[i - 1], x[i]
        if a < mid <= b:
            times.append(i - 1 + (mid - a) / (b - a))
    return times


def split_steps(times, rate):
    """Groups crossings into stretches of one frequency, each with its start, end, frequency and
    number of periods. Neighbouring stretches must differ by more than CHUNK_TOLERANCE.

    Single periods cannot be compared: QEMU renders the wave at 32 kHz, so a period's length jitters
    by a whole 32 kHz sample (6% at 2 kHz). Chunks of about CHUNK_MS can; neighbouring chunks within
    CHUNK_TOLERANCE are one stretch. A chunk that straddles a change matches neither side and is
    dropped; the change is then placed at the first period closer to the new stretch's period.
    """
    if len(times) < 3:
        return []
    span = rate * CHUNK_MS / 1000.0
    chunks, first = [], 0
    for i in range(1, len(times)):
        if i - first >= 2 and times[i] - times[first] >= span:
            chunks.append([first, i])
            first = i
    if not chunks:
        chunks = [[0, len(times) - 1]]
    elif first < len(times) - 1:
        chunks[-1][1] = len(times) - 1

    def period(a, b):
        return (times[b] - times[a]) / (b - a)

    groups = []  # [first index, last index, chunks]
    for a, b in chunks:
        if groups and abs(period(a, b) - period(*groups[-1][:2])) <= CHUNK_TOLERANCE * period(*groups[-1][:2]):
            groups[-1][1] = b
            groups[-1][2] += 1
        else:
            groups.append([a, b, 1])
    if len(groups) > 1:
        groups = [g for g in groups if g[2] > 1]
    for left, right in zip(groups, groups[1:]):
        p_left, p_right = period(*left[:2]), period(*right[:2])
        # The change lies in the dropped chunk between the two, or a few periods to either side.
        lo, hi = max(left[0], left[1] - 8), min(right[1] - 1, right[0] + 8)
        cut = right[0]
        for i in range(lo, hi):
            if all(abs(period(k, k + 1) - p_right) < abs(period(k, k + 1) - p_left) for k in (i, i + 1)):
                cut = i
                break
        left[1], right[0] = cut, cut
    steps = []
    for k, (a, b, _) in enumerate(groups):
        # At a change QEMU starts the new wave afresh: the periods next to it are neither.
        a_clean = a + EDGE_PERIODS if k > 0 else a
        b_clean = b - EDGE_PERIODS if k + 1 < len(groups) else b
        if b_clean - a_clean < 3:
            continue
        steps.append({
            "start_ms": round(times[a] * 1000.0 / rate, 3),
            "end_ms": round(times[b] * 1000.0 / rate, 3),
            "freq_hz": round(rate / period(a_clean, b_clean), 4),
            "periods": b - a,
        })
    return steps


def analyze(path):
    rate, x = load_mono(path)
    runs, peak = find_runs(x, rate)
    out = {"file": path, "rate": rate, "length_ms": round(len(x) * 1000.0 / rate, 3), "peak": peak, "runs": []}
    for first, end in runs:
        out["runs"].append({
            "start_ms": round(first * 1000.0 / rate, 3),
            "end_ms": round(end * 1000.0 / rate, 3),
            "length_ms": round((end - first) * 1000.0 / rate, 3),
            "steps": split_steps(rising_crossings(x, first, end), rate),
        })
    return out


def describe(result):
    lines = ["%s: %.1f ms at %d Hz" % (result["file"], result["length_ms"], result["rate"])]
    for run in result["runs"]:
        lines.append("  sound %9.1f .. %9.1f ms  (%7.1f ms)" % (run["start_ms"], run["end_ms"], run["length_ms"]))
        for step in run["steps"]:
            lines.append("    %10.4f Hz  %9.1f .. %9.1f ms  %d periods"
                         % (step["freq_hz"], step["start_ms"], step["end_ms"], step["periods"]))
    return "\n".join(lines)


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    result = analyze(argv[1])
    print(describe(result))
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv)
