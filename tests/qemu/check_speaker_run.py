#!/usr/bin/env python3
"""Checks one run of tests/e2e/qemu_speaker.sh's guest script against what the emulated PC recorded.

usage: check_speaker_run.py DEVICE console.log ports.log speaker.wav
  DEVICE  ports | pcspkr: which of Humtone's devices the guest script used

The guest script writes a marker (a latch command for the unused timer counter 1: 0x40 to port
0x43) before each case and prints "CASE <name> <exit status>" after it. So the port log splits into
one stretch per case, and the recording's runs of sound follow the sounding cases in order.
Frequencies are compared with what the written count gives (within 0.05%: QEMU loops whole periods
of its 32 kHz rendering); counts themselves are checked exactly in the port log.
"""
import bisect
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import analyze_wav  # noqa: E402

PIT_HZ = 1193182  # the timer input clock of Linux and QEMU
ENGINE_CLOCK_HZ = 1193280  # Humtone's default clock, which its divisors come from
KERNEL_MIN_HZ, KERNEL_MAX_HZ = 21, 32766
MARKER = (0x43, 0x40)
FREQ_TOLERANCE = 0.0005

# The endless tones that tests/e2e/qemu_speaker.sh ends with a signal: (signal, Hz, exit status).
# Keep in step with its loop "for case in TERM:1200 ...".
SIGNAL_CASES = [("TERM", 1200, 143), ("INT", 1400, 130), ("HUP", 1600, 129), ("SEGV", 1800, 139),
                ("TSTP", 2000, 143)]


def engine_divisor(freq_hz):
    return round(ENGINE_CLOCK_HZ / freq_hz)  # Python rounds half to even, as the engine does


_REACHABLE = sorted({PIT_HZ // hz for hz in range(KERNEL_MIN_HZ, KERNEL_MAX_HZ + 1)})


def kernel_count(divisor):
    """The count the pcspkr driver loads when it is asked for the tone nearest to `divisor`."""
    i = bisect.bisect_left(_REACHABLE, divisor)
    candidates = _REACHABLE[max(i - 1, 0):i + 1]
    return min(candidates, key=lambda c: (abs(c - divisor), -c))


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        print("  %s %s" % ("ok  " if ok else "FAIL", what))
        if not ok:
            self.failures.append(what)
        return ok


def read_port_chunks(path):
    writes = []
    for line in open(path):
        _, port, value = line.split()
        writes.append((int(port, 16), int(value, 16)))
    chunks = [[]]
    for w in writes:
        if w == MARKER:
            chunks.append([])
        elif w[0] != 0x43 or (w[1] >> 6) == 2:  # counter 0 and 1 belong to the kernel's clock
            if w[0] in (0x42, 0x43, 0x61):
                chunks[-1].append(w)
    return chunks[1:]  # before the first marker: the kernel's boot


def programmed_counts(chunk):
    """Counts loaded by 0xb6 / low / high triples, in order."""
    counts = []
    for i in range(len(chunk) - 2):
        if chunk[i] == (0x43, 0xB6) and chunk[i + 1][0] == 0x42 and chunk[i + 2][0] == 0x42:
            counts.append(chunk[i + 1][1] | chunk[i + 2][1] << 8)
    return counts


def gate_writes(chunk):
    return [v for p, v in chunk if p == 0x61]


def near(measured, expected):
    return abs(measured - expected) <= FREQ_TOLERANCE * expected


def main(argv):
    if len(argv) != 5 or argv[1] not in ("ports", "pcspkr"):
        raise SystemExit(__doc__)
    device, console_path, ports_path, wav_path = argv[1:]
    console = open(console_path).read()
    c = Checker()

    def count_for(freq_hz):
        d = engine_divisor(freq_hz)
        return kernel_count(d) if device == "pcspkr" else d

    # (name, asked frequencies, expected sound length in ms or None, expected status)
    cases = [("tone", [1000], 500, 0), ("sweep", [500, 1000, 1500], 600, 0)]
    cases += [(name, [f], None, status) for name, f, status in SIGNAL_CASES]
    if device == "pcspkr":
        cases.append(("auto", [1500], 300, 0))

    statuses = dict(re.findall(r"^CASE (\S+) (\d+)$", console, re.M))
    chunks = read_port_chunks(ports_path)
    result = analyze_wav.analyze(wav_path)
    print(analyze_wav.describe(result))
    runs = result["runs"]

    print("device %s" % device)
    if device == "pcspkr":
        c.expect(re.search(r"^pcspkr +not usable: .* does not exist, but /dev/input/event\d+ is the PC speaker",
                           console, re.M) is not None, "list points from the missing default node to the real one")
        c.expect(re.search(r"^pcspkr +usable: ", console, re.M) is not None,
                 "list calls pcspkr usable once the default node exists")
    else:
        c.expect(re.search(r"^ports +usable: ", console, re.M) is not None, "list calls the ports usable for root")
    # Only one program at a time on the speaker: a second one, started while the first sounds, ends
    # with status 2 and names the process that has it.
    busy = re.search(r"^BUSY (\d+) (\d+)$", console, re.M)
    c.expect(busy is not None and busy.group(1) == "2", "a second program exits with status 2: %s"
             % (busy.group(0) if busy else None))
    if busy:
        c.expect(re.search(r"^BUSYMSG humtone: .* in use by process %s;" % busy.group(2), console, re.M)
                 is not None, "and names the process that has the speaker")
    if device == "ports":
        caps = dict(re.findall(r"^CAPS (\w+):\s+(\S+)$", console, re.M))
        c.expect(all(int(caps.get(k, "1"), 16) == 0 for k in ("CapEff", "CapPrm", "CapBnd", "CapAmb")),
                 "no capabilities once the ports are held: %s" % caps)
        c.expect(caps.get("NoNewPrivs") == "1", "and no new ones to gain (NoNewPrivs %s)" % caps.get("NoNewPrivs"))
        c.expect(re.search(r"^CONTROL WROTE$", console, re.M) is not None,
                 "a bare fork and exec keeps the port rights (the control)")
        c.expect(re.search(r"^STARTED SEGV$", console, re.M) is not None,
                 "a program started as System Info starts one cannot reach port 0x61")
    c.expect(len(chunks) == len(cases), "one port-log stretch per case (%d, want %d)" % (len(chunks), len(cases)))
    c.expect(len(runs) == len(cases), "one run of sound per case (%d, want %d)" % (len(runs), len(cases)))

    for index, (name, freqs, length_ms, status) in enumerate(cases):
        print("case %s" % name)
        c.expect(statuses.get(name) == str(status), "exit status %s (want %d)" % (statuses.get(name), status))
        want_counts = [count_for(f) for f in freqs]
        chunk = chunks[index] if index < len(chunks) else []
        counts = programmed_counts(chunk)
        c.expect(counts == want_counts, "counts written %s (want %s)" % (counts, want_counts))
        gates = gate_writes(chunk)
        c.expect(bool(gates) and gates[0] & 3 == 3 and gates[-1] & 3 == 0,
                 "gate opened, then closed at the end: %s" % ["0x%02x" % g for g in gates])
        if index == 0:
            head = chunk[:4]
            c.expect(head[:3] == [(0x43, 0xB6), (0x42, 0xA9), (0x42, 0x04)] and len(head) == 4
                     and head[3][0] == 0x61 and head[3][1] & 3 == 3,
                     "0xb6 to 0x43, 0xa9 and 0x04 to 0x42, then the gate: %s"
                     % ["0x%02x 0x%02x" % w for w in head])
        if index >= len(runs):
            continue
        run = runs[index]
        steps = run["steps"]
        want_hz = [PIT_HZ / n for n in want_counts]
        got_hz = [s["freq_hz"] for s in steps]
        c.expect(len(got_hz) == len(want_hz) and all(near(g, w) for g, w in zip(got_hz, want_hz)),
                 "frequencies %s Hz (want %s within 0.05%%)" % (got_hz, ["%.3f" % w for w in want_hz]))
        if length_ms is not None:
            # 5 ms for each timer interval: a sweep's steps each start after the last one's tick.
            slack_ms = 5 * len(freqs)
            c.expect(abs(run["length_ms"] - length_ms) <= slack_ms,
                     "sounds %.1f ms (want %d +/- %d)" % (run["length_ms"], length_ms, slack_ms))
        else:
            # The signal came about 200 ms after the gate opened; a tone left on would go on past
            # the 700 ms that the script waits before the next case.
            c.expect(100 <= run["length_ms"] <= 450, "silenced by SIG%s after %.1f ms" % (name, run["length_ms"]))
        if len(steps) > 1:
            # A change is found to the nearest crossing: up to one period of the step before it.
            spacing = [(b["start_ms"] - a["start_ms"], 5 + 1000 / a["freq_hz"]) for a, b in zip(steps, steps[1:])]
            c.expect(all(abs(s - 200) <= slack for s, slack in spacing), "steps %s ms apart (want 200 +/- %s)"
                     % (["%.1f" % s for s, _ in spacing], ["%.1f" % slack for _, slack in spacing]))
        if name == "TSTP":
            c.expect("STOPPED TSTP" in console, "SIGTSTP stopped the program")

    if c.failures:
        print("%d check(s) failed" % len(c.failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
