#!/usr/bin/env python3
"""Measures the emulated speaker in a recording of the null sink's monitor against the port trace.

  sound_analysis.py tone  RECORDING TRACE FREQ_HZ LENGTH_MS
  sound_analysis.py sweep RECORDING TRACE
  sound_analysis.py placement RECORDING TRACE   (a figure for the benchmarks: every edge against the trace)
  sound_analysis.py spurs RECORDING FREQ_HZ [LIMIT_DB]   strongest non-harmonic component of a tone
  sound_analysis.py click RECORDING [TRACE]   largest step from 1 to 50 ms after the last edge
  sound_analysis.py resume RECORDING FIRST_HZ NEXT_HZ   a sweep stopped (SIGTSTP) and continued
  sound_analysis.py window-resume RECORDING TRACE FIRST_HZ NEXT_HZ   two tones of the window around a stop
  sound_analysis.py peak RECORDING MS   exits 0 when the last MS ms of a growing recording are loud
  sound_analysis.py tones TRACE   prints how many tones the trace programmed (mode 3 control words)
  sound_analysis.py wake RECORDING TRACE QUANTUM   tones on a playing output, then one after it rested:
      every tone whole, and the last one's first edge within QUANTUM frames (a graph cycle) of where
      the second one's latency places its write
  sound_analysis.py comeback RECORDING FREQ_HZ MIN_MS   a tone heard again on a restarted server, in a
      recording begun once its sink was ready: when it starts, that it is FREQ_HZ, and loud MIN_MS on
  sound_analysis.py unheard RECORDING STDERR QUANTUM   tones whose server stopped for a while: the time
      the program reports as not heard, against their length in its trace (STDERR's name with .trace
      for .err) less what the recording holds of them, within QUANTUM frames (a graph cycle)

RECORDING is raw float32 little-endian mono at 48 kHz (parec --raw --channels=1 --format=float32le), or
16-bit when its name ends in .s16. TRACE is the
program's --trace file: "<microseconds> out|in 0xPORT 0xVALUE" per line. Prints what it measured and
exits 1 when a check fails. A square wave fools sox's "Rough frequency", so edges are located here:
the renderer's DC blocker is undone, which leaves the speaker's two levels, and each crossing of
the half level is interpolated between samples.
"""
import math
import sys

import numpy as np

RATE = 48000
CLOCK = 1193182
DC_BLOCKER_HZ = 5.0


def samples(path):
    if path.endswith(".s16"):
        return np.fromfile(path, dtype="<i2").astype(np.float64) / 32768.0
    return np.fromfile(path, dtype="<f4").astype(np.float64)


def speaker_levels(path):
    """Undoes the DC blocker: the speaker's level. The renderer fades a held level out after a tone,
    which this cannot undo; so a run of 64 exactly silent samples counts as the speaker at rest at 0."""
    y = samples(path)
    pole = math.exp(-2 * math.pi * DC_BLOCKER_HZ / RATE)
    y_prev = np.concatenate(([0.0], y[:-1]))
    x = np.cumsum(y - pole * y_prev)
    zero = y == 0
    # Length of the run of zeros ending at each sample.
    idx = np.arange(len(y))
    last_nonzero = np.maximum.accumulate(np.where(zero, -1, idx))
    at_rest = zero & (idx - last_nonzero >= 64)
    rest_idx = np.maximum.accumulate(np.where(at_rest, idx, -1))
    return np.where(rest_idx >= 0, x - x[np.maximum(rest_idx, 0)], x)


def find_edges(level):
    """Sample positions (fractional) and directions of the crossings of the half level."""
    top = level.max()
    if top <= 0.01:
        return np.array([]), np.array([], dtype=bool)
    high = np.median(level[level > 0.5 * top])
    half = high / 2
    above = level >= half
    idx = np.nonzero(above[1:] != above[:-1])[0]  # crossing between idx and idx + 1
    # An edge crosses within a sample or two; the fade of a held level after the tone (which undoing
    # the DC blocker turns into a slow drift) is no edge.
    idx = idx[np.abs(level[np.minimum(idx + 2, len(level) - 1)] - level[np.maximum(idx - 1, 0)]) > 0.3 * high]
    a, b = level[idx], level[idx + 1]
    at = idx + (half - a) / (b - a)
    return at, above[idx + 1]


def read_trace(path):
    ops = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 4 and parts[1] in ("out", "in"):
                ops.append((int(parts[0]) * 1e-6, parts[1], int(parts[2], 16), int(parts[3], 16)))
    return ops


def gate_times(ops):
    on = next(t for t, op, port, v in ops if op == "out" and port == 0x61 and v & 3)
    off = next(t for t, op, port, v in ops if op == "out" and port == 0x61 and not v & 3 and t > on)
    return on, off


failures = []


def check(ok, text):
    print(("ok   " if ok else "FAIL ") + text)
    if not ok:
        failures.append(text)


def tone(recording, trace, freq_hz, length_ms):
    at, rising = find_edges(speaker_levels(recording))
    check(len(at) > 10, f"the tone was recorded ({len(at)} edges)")
    if len(at) <= 10:
        return
    on, off = gate_times(read_trace(trace))
    divisor = round(1193280 / freq_hz)
    expected_hz = CLOCK / divisor
    up = at[rising]
    slope = np.polyfit(np.arange(len(up)), up, 1)[0]
    measured_hz = RATE / slope
    length = (at[-1] - at[0]) / RATE * 1000
    half_period_ms = 500 / expected_hz
    gaps = np.diff(at) / RATE * 1000
    print(f"tone: {measured_hz:.4f} Hz (chip: {expected_hz:.4f} Hz), {length:.2f} ms from first to last edge, "
          f"port writes {1000 * (off - on):.2f} ms apart, {len(at)} edges")
    check(abs(measured_hz - expected_hz) <= 0.05, f"frequency {measured_hz:.4f} Hz within 0.05 Hz of {expected_hz:.4f}")
    check(abs(length - length_ms) <= 2, f"length {length:.2f} ms within 2 ms of {length_ms}")
    # The last edge is the gate closing, or the wave's last edge before it: at most half a period early.
    trace_ms = 1000 * (off - on)
    check(-half_period_ms - 0.1 <= length - trace_ms <= 0.1,
          f"length {length:.2f} ms matches the port writes ({trace_ms:.2f} ms)")
    check(bool(rising[0]) and gaps[:-1].max() < half_period_ms * 1.05 and gaps[:-1].min() > half_period_ms * 0.95,
          f"no dropouts: half-periods {gaps[:-1].min():.3f}..{gaps[:-1].max():.3f} ms")


def sweep(recording, trace):
    at, rising = find_edges(speaker_levels(recording))
    check(len(at) > 10, f"the sweep was recorded ({len(at)} edges)")
    if len(at) <= 10:
        return
    ops = [o for o in read_trace(trace) if o[1] == "out"]
    on, off = gate_times(ops)
    steps = []  # (time of the count's high byte, count)
    for i, (t, _, port, value) in enumerate(ops):
        if port == 0x43 and value == 0xB6:
            (_, _, _, low), (t_high, _, _, high) = ops[i + 1], ops[i + 2]
            steps.append((t_high, low | high << 8))
    falling = at[~rising] / RATE

    def step_starts(offset):
        starts = [at[0] / RATE]
        for t_high, count in steps[1:]:
            # The count loads one clock after its high byte; OUT2 falls (count + 1) / 2 clocks later.
            after = falling[falling >= t_high + offset - 50e-6]
            if len(after) == 0:
                return None
            starts.append(after[0] - (1 + (count + 1) // 2) / CLOCK)
        return starts

    # The recording's time of a trace time: first from the tone's first edge, then from the median of
    # all step starts, in case that first edge was late.
    offset = at[0] / RATE - on
    starts_trace = [on] + [t_high for t_high, _ in steps[1:]]
    starts_rec = step_starts(offset)
    if starts_rec is not None:
        offset += np.median(np.array(starts_rec[1:]) - np.array(starts_trace[1:]) - offset)
        starts_rec = step_starts(offset)
    if starts_rec is None:
        check(False, "every step found in the recording")
        return
    starts_rec, starts_trace = np.array(starts_rec), np.array(starts_trace)
    len_rec = np.diff(starts_rec) * 1000
    len_trace = np.diff(starts_trace) * 1000
    placement_us = (starts_rec - starts_trace - offset) * 1e6
    print(f"sweep: {len(steps)} steps; lengths recorded - traced: "
          + " ".join(f"{d:+.3f}" for d in len_rec - len_trace) + " ms")
    print(f"sweep: step starts against the trace after a constant latency: "
          f"max |error| {np.abs(placement_us).max():.1f} us")
    check(len(steps) == 13, f"13 steps in the trace ({len(steps)})")
    check(np.abs(len_rec - len_trace).max() <= 1.0,
          f"every step's length within 1 ms of the trace (worst {np.abs(len_rec - len_trace).max():.3f} ms)")


def expected_edges(ops):
    """Speaker edges (clock ticks, rising) that mode-3 writes (0xb6, two count bytes, gate bits) make."""
    edges = []
    gate, count, load, low = False, None, None, None

    def out2(k):
        return load is None or k < load or (k - load) % count < (count + 1) // 2

    def wave(a, b):  # edges in ticks (a, b]
        if load is None:
            return
        m = max(0, (a - load) // count - 1)
        while load + m * count + (count + 1) // 2 <= b:
            fall, rise = load + m * count + (count + 1) // 2, load + (m + 1) * count
            if fall > a:
                edges.append((fall, False))
            if a < rise <= b:
                edges.append((rise, True))
            m += 1

    previous = None
    for t, _, port, value in ops:
        k = math.floor(t * CLOCK)
        if gate and previous is not None:
            wave(previous, k)
        previous = k
        if port == 0x43 and value == 0xB6:
            if gate and not out2(k):
                edges.append((k, True))
            count, load, low = None, None, None
        elif port == 0x42:
            if low is None:
                low = value
            else:
                count = (low | value << 8) or 65536
                load = k + 1 if gate else None
        elif port == 0x61:
            if value & 3 and not gate:
                gate = True
                edges.append((k, True))
                load = k + 1 if count else None
            elif not value & 3 and gate:
                if out2(k):
                    edges.append((k, False))
                gate, load = False, None
    return edges


def placement(recording, trace):
    at, _ = find_edges(speaker_levels(recording))
    expected = np.array([k for k, _ in expected_edges([o for o in read_trace(trace) if o[1] == "out"])]) / CLOCK
    heard = at / RATE
    clean = np.ones(len(heard), dtype=bool)
    clean[1:] &= np.diff(heard) * RATE >= 4
    clean[:-1] &= np.diff(heard) * RATE >= 4
    heard = heard[clean]
    offset = heard[0] - expected[0]
    j = np.clip(np.searchsorted(expected, heard - offset), 1, len(expected) - 1)
    nearest = np.where(np.abs(expected[j] - (heard - offset)) < np.abs(expected[j - 1] - (heard - offset)),
                       expected[j], expected[j - 1])
    error = heard - nearest
    one_sample = 1e6 / RATE

    def report(name, e):
        us = np.abs(e) * 1e6
        print(f"  {name}: rms {np.sqrt(np.mean(e ** 2)) * 1e6:.2f} us, median {np.median(us):.2f} us, 99th "
              f"percentile {np.percentile(us, 99):.2f} us, worst {us.max():.1f} us; {np.sum(us > one_sample)} edges "
              f"({100 * np.mean(us > one_sample):.2f} %) beyond one sample")

    print(f"placement against the trace, live: {len(heard)} clean edges of {len(expected)} written")
    report("after one constant latency", error - np.median(error))
    # A gap in the stream (an xrun on a busy machine) shifts everything after it in the recording;
    # against the median of its 41 neighbours, each edge's own placement shows without those shifts.
    local = np.array([error[i] - np.median(error[max(0, i - 20):i + 21]) for i in range(len(error))])
    report("against the neighbouring edges' latency", local)


def spurs(recording, freq_hz, limit_db):
    """The strongest component that is neither DC nor a harmonic, relative to the fundamental, over
    the steady middle of the tone, Kaiser window (beta 20)."""
    y = samples(recording)
    loud = np.nonzero(np.abs(y) > 0.05)[0]
    check(len(loud) > RATE, f"the tone was recorded ({len(loud)} loud samples)")
    if len(loud) <= RATE:
        return
    first, last = loud[0], loud[-1]
    middle = y[first + (last - first) // 4:last - (last - first) // 4]
    n = len(middle)
    spectrum = np.abs(np.fft.rfft(middle * np.kaiser(n, 20.0)))
    freqs = np.arange(len(spectrum)) * RATE / n
    lobe = 12 * RATE / n  # beyond the window's main lobe
    # The chip's frequency is the nearest a divisor of its clock gives: take the peak near the request.
    around = np.abs(freqs - freq_hz) <= 0.02 * freq_hz + lobe
    peak = np.nonzero(around)[0][np.argmax(spectrum[around])]
    a, b, c = np.log(spectrum[peak - 1:peak + 2])
    freq_hz = (peak + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / n  # the parabola through the peak
    harmonic = np.round(freqs / freq_hz)
    near = (np.abs(freqs - harmonic * freq_hz) <= lobe) & (harmonic >= 1)
    near |= freqs <= lobe
    fundamental = spectrum[np.abs(freqs - freq_hz) <= lobe].max()
    worst = np.argmax(np.where(near, 0, spectrum))
    db = 20 * math.log10(max(spectrum[worst], 1e-300) / fundamental)
    print(f"spurs at {freq_hz:g} Hz: strongest {db:.1f} dB at {freqs[worst]:.1f} Hz ({n} samples)")
    if limit_db is not None:
        check(db <= limit_db, f"spurs {db:.1f} dB at most {limit_db:g} dB")


def click(recording):
    """The largest sample-to-sample step from 1 ms to 50 ms after the last edge (the gate closing),
    in full scale."""
    y = samples(recording)
    at, _ = find_edges(speaker_levels(recording))
    check(len(at) > 0, "the tone was recorded")
    if len(at) == 0:
        return
    start = int(at[-1]) + RATE // 1000
    window = y[start:int(at[-1]) + RATE // 20]
    step = float(np.abs(np.diff(window)).max()) if len(window) > 1 else 0.0
    print(f"click: largest step {100 * step:.4f} % of full scale from 1 to 50 ms after the gate closed")
    check(len(window) > RATE // 25, "the recording goes on 50 ms after the gate closed")
    check(step <= 0.001, f"largest step {100 * step:.4f} % at most 0.1 % of full scale")


def dominant(x):
    """The strongest frequency in the first quarter second of x."""
    x = x[:RATE // 4]
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    return np.argmax(spectrum) * RATE / len(x)


def resume(recording, first_hz, next_hz):
    """A sound stopped (SIGTSTP) and continued (SIGCONT): the first tone, a silence of half a second or
    more that it fades into within a few ms, then the next tone and never the first again."""
    y = samples(recording)
    block = RATE // 100  # 10 ms
    level = np.abs(y[:len(y) // block * block]).reshape(-1, block).max(axis=1)
    loud = level > 0.02
    idx = np.nonzero(loud)[0]
    check(len(idx) > 10, f"sound was recorded ({len(idx)} loud blocks of 10 ms)")
    if len(idx) <= 10:
        return
    gaps = np.diff(idx)
    longest = int(np.argmax(gaps))
    gap_s = (gaps[longest] - 1) * block / RATE
    before = y[idx[0] * block:(idx[longest] + 1) * block]
    after = y[idx[longest + 1] * block:(idx[-1] + 1) * block]

    print(f"resume: {len(before) / RATE:.3f} s at {dominant(before):.0f} Hz, {gap_s:.3f} s quiet, "
          f"then {len(after) / RATE:.3f} s at {dominant(after):.0f} Hz")
    check(gap_s >= 0.5, f"the stop silenced the speaker ({gap_s:.3f} s quiet)")
    check(abs(dominant(before) - first_hz) < 0.05 * first_hz, "the first tone sounded before the stop")
    check(len(after) > RATE // 10 and abs(dominant(after) - next_hz) < 0.05 * next_hz,
          f"the next tone ({next_hz:g} Hz) sounded after the continue")
    # The fade: from the last loud sample before the stop to silence.
    tail = y[(idx[longest] + 1) * block:(idx[longest] + 5) * block]
    still = np.nonzero(np.abs(tail) > 1e-4)[0]
    fade_ms = (still[-1] + 1) * 1000 / RATE if len(still) else 0.0
    check(fade_ms <= 30, f"silent within {fade_ms:.1f} ms of the last loud block")


def loud_segments(y, quiet_s):
    """(start, end) sample ranges of sound, split where the recording stays quiet for quiet_s or more."""
    block = RATE // 100  # 10 ms
    level = np.abs(y[:len(y) // block * block]).reshape(-1, block).max(axis=1)
    idx = np.nonzero(level > 0.02)[0]
    if len(idx) == 0:
        return []
    splits = np.nonzero(np.diff(idx) > quiet_s * 100)[0]
    firsts = np.concatenate(([idx[0]], idx[splits + 1]))
    lasts = np.concatenate((idx[splits], [idx[-1]]))
    return [(a * block, (b + 1) * block) for a, b in zip(firsts, lasts)]


def window_resume(recording, trace, first_hz, next_hz):
    """The window's tone that sounds until STOP, stopped (SIGTSTP) and continued (SIGCONT); then the
    next tone pressed. Exactly two sounds: the first tone, which fades within a few ms of the stop and
    never comes back after the continue, and, after a long quiet, the next tone alone."""
    y = samples(recording)
    segments = loud_segments(y, 0.3)
    print("window-resume: " + ", ".join(
        f"{(b - a) / RATE:.3f} s at {dominant(y[a:b]):.0f} Hz from {a / RATE:.3f} s" for a, b in segments))
    check(len(segments) == 2, f"two sounds: the tone before the stop and the next one ({len(segments)})")
    if len(segments) != 2:
        return
    (a1, b1), (a2, b2) = segments
    quiet_s = (a2 - b1) / RATE
    # Stopped for a second, then a second before the next press: a tone back at the continue leaves 1 s.
    check(quiet_s >= 1.5, f"quiet from the stop until the next press ({quiet_s:.3f} s)")
    check(b1 - a1 > RATE // 10 and abs(dominant(y[a1:b1]) - first_hz) < 0.05 * first_hz,
          f"the first tone ({first_hz:g} Hz) sounded before the stop")
    # The start and the end of the second sound: the next tone from its first block, not the old tone back.
    head, tail = y[a2:a2 + RATE // 10], y[max(a2, b2 - RATE // 10):b2]
    check(b2 - a2 > RATE // 5 and abs(dominant(head) - next_hz) < 0.05 * next_hz and
          abs(dominant(tail) - next_hz) < 0.05 * next_hz, f"the next tone ({next_hz:g} Hz) sounded after the continue")
    # The stop against the trace: the tone's gate-on and the stop handler's silencing are both in it,
    # and both reach the sink with the same latency, so the sound should last as long as the trace
    # says it was on, plus the fade of a few ms. A busy machine can make the recording lose samples
    # (an xrun), which makes the sound shorter, never late; so only the late side is checked.
    try:
        on, off = gate_times(read_trace(trace))
    except StopIteration:
        check(False, "the trace shows the tone's gate opened and then the stop's silencing")
        return
    heard = np.nonzero(np.abs(y[a1:b1 + 4 * RATE // 100]) > 1e-4)[0]
    overrun_ms = ((heard[-1] - heard[0] + 1) / RATE - (off - on)) * 1000
    print(f"window-resume: sounded {overrun_ms:+.1f} ms beyond the silencing in the trace")
    check(overrun_ms <= 15, f"silent at once after the stop ({overrun_ms:+.1f} ms beyond the silencing)")
    # Up to 5 ms before the next tone's first loud block: its first band-limited edge rings ahead.
    between = np.abs(y[b1 + 4 * RATE // 100:a2 - RATE // 200])
    loudest = float(between.max()) if len(between) else 0.0
    check(loudest <= 1e-4, f"nothing sounds between the stop and the next press (peak {loudest:.2e})")


def comeback(recording, freq_hz, min_ms):
    """A tone that went on while its sound server was away, recorded on the new server from the moment
    its sink was ready: how long the sink stayed silent, and that the tone is the same one again."""
    y = samples(recording)
    peak = float(np.abs(y).max()) if len(y) else 0.0
    check(peak > 0.1, f"the tone is heard on the new server (peak {peak:.3f})")
    if peak <= 0.1:
        return
    start = int(np.argmax(np.abs(y) > 0.05 * peak))
    print(f"comeback: first sample of the tone {1000 * start / RATE:.1f} ms after the sink was ready")
    loud = y[start:]
    segments = loud_segments(loud, 0.05)
    length_ms = 1000 * (segments[0][1] - segments[0][0]) / RATE if segments else 0.0
    check(length_ms >= min_ms, f"it sounds {length_ms:.0f} ms without a gap, at least {min_ms:.0f} ms")
    found = dominant(loud[RATE // 50:])
    check(abs(found - freq_hz) <= freq_hz * 0.02, f"it is {found:.0f} Hz, the tone of {freq_hz:.0f} Hz")


def tones_heard(at, gap_ms=20):
    """The edges split into tones wherever they pause longer than gap_ms: (first, last) edge of each."""
    if len(at) == 0:
        return []
    breaks = np.nonzero(np.diff(at) > gap_ms * RATE / 1000)[0]
    starts = np.concatenate(([0], breaks + 1))
    ends = np.concatenate((breaks, [len(at) - 1]))
    return [(at[a], at[b]) for a, b in zip(starts, ends)]


def wake(recording, trace, quantum_frames, bound="one graph cycle"):
    at, _ = find_edges(speaker_levels(recording))
    heard = tones_heard(at)
    ops = [o for o in read_trace(trace) if o[1] == "out" and o[2] == 0x61]
    ons, offs, gate = [], [], False
    for t, _, _, value in ops:
        if value & 3 and not gate:
            ons.append(t)
        elif not value & 3 and gate:
            offs.append(t)
        gate = bool(value & 3)
    check(len(heard) == len(ons) and len(ons) >= 3,
          f"{len(heard)} tones heard, {len(ons)} written (at least 3: a first, a second on the playing output, one after the rest)")
    if len(heard) != len(ons) or len(ons) < 3:
        return
    for i, ((first, last), on, off) in enumerate(zip(heard, ons, offs)):
        length = (last - first) / RATE * 1000
        written = (off - on) * 1000
        check(-1.1 <= length - written <= 0.1, f"tone {i + 1}: {length:.2f} ms heard, written {written:.2f} ms apart")
    # Recording time minus write time: the second tone's is the playing output's latency (plus the
    # recorder's, which is in every tone alike).
    reference = heard[1][0] / RATE - ons[1]
    late_ms = (heard[-1][0] / RATE - ons[-1] - reference) * 1000
    cycle_ms = quantum_frames * 1000 / RATE
    print(f"after the rest: first edge {late_ms:+.2f} ms from where the playing output's latency places it "
          f"(graph cycle {quantum_frames} frames, {cycle_ms:.2f} ms)")
    check(abs(late_ms) <= cycle_ms, f"the woken output's first edge within {bound} ({cycle_ms:.2f} ms)")


def unheard(recording, stderr, quantum_frames):
    """The sound that reached the sink is what the recording holds: each run of edges, from its first
    edge to its last, plus the half period that the last edge begins."""
    with open(stderr) as f:
        reports = [line for line in f if "ms of sound were not heard" in line]
    check(len(reports) == 1, f"one report of the sound not heard ({len(reports)})")
    if len(reports) != 1:
        return
    reported_ms = float(reports[0].split(": ")[-1].split()[0])
    # Every stretch of the trace with the gate and the speaker data bit open.
    written_ms, opened = 0.0, None
    for t, op, port, value in read_trace(stderr[: -len(".err")] + ".trace"):
        if op != "out" or port != 0x61:
            continue
        if value & 3 == 3 and opened is None:
            opened = t
        elif value & 3 != 3 and opened is not None:
            written_ms += (t - opened) * 1000
            opened = None
    at, _ = find_edges(speaker_levels(recording))
    runs = tones_heard(at)
    half_period = float(np.median(np.diff(at))) if len(at) > 1 else 0.0
    heard_ms = sum(last - first + half_period for first, last in runs) * 1000 / RATE
    missing_ms = written_ms - heard_ms
    cycle_ms = quantum_frames * 1000 / RATE
    print(f"unheard: the sound is {written_ms:.1f} ms long, {heard_ms:.1f} ms of it in {len(runs)} run(s) at the sink, "
          f"so {missing_ms:.1f} ms not heard; the program says {reported_ms:.0f} ms")
    check(abs(reported_ms - missing_ms) <= cycle_ms,
          f"the time reported as not heard within a graph cycle ({cycle_ms:.2f} ms) of the recording's")


def main():
    if sys.argv[1] == "unheard":
        unheard(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return 1 if failures else 0
    if sys.argv[1] == "comeback":
        comeback(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
        return 1 if failures else 0
    if sys.argv[1] == "wake":
        wake(sys.argv[2], sys.argv[3], int(sys.argv[4]), *sys.argv[5:6])
        return 1 if failures else 0
    if sys.argv[1] == "window-resume":
        window_resume(sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5]))
        return 1 if failures else 0
    if sys.argv[1] == "peak":
        y = np.fromfile(sys.argv[2], dtype="<f4")
        n = int(float(sys.argv[3]) * RATE / 1000)
        return 0 if len(y) >= n and np.abs(y[-n:]).max() > 0.05 else 1
    if sys.argv[1] == "heard-for":
        # The recording reaches at least MS ms past its first loud sample: enough of it to measure.
        y = np.fromfile(sys.argv[2], dtype="<f4")
        loud = np.abs(y) > 0.05
        n = int(float(sys.argv[3]) * RATE / 1000)
        return 0 if loud.any() and len(y) - int(np.argmax(loud)) >= n else 1
    if sys.argv[1] == "tones":
        print(sum(1 for _, op, port, value in read_trace(sys.argv[2]) if op == "out" and port == 0x43 and value == 0xB6))
        return 0
    if sys.argv[1] == "resume":
        resume(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
        return 1 if failures else 0
    if sys.argv[1] == "spurs":
        spurs(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]) if len(sys.argv) > 4 else None)
        return 1 if failures else 0
    if sys.argv[1] == "click":
        click(sys.argv[2])
        return 1 if failures else 0
    if sys.argv[1] == "placement":
        placement(sys.argv[2], sys.argv[3])
        return 0
    if sys.argv[1] == "tone":
        tone(sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5]))
    else:
        sweep(sys.argv[2], sys.argv[3])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
