#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_port_model: port sequences the program and the BIOS really use.

fuzz_port_model reads its input with libFuzzer's FuzzedDataProvider, which takes integers from the
end of the input, most significant byte first. This script writes each seed as the list of values
the harness asks for, in order, and lays the bytes out that way.

    python3 tests/fuzz/make_port_model_seeds.py tests/fuzz/corpus/port_model
"""
import pathlib
import sys

MS = 1_000_000


def value_bytes(value, low, high):
    """The bytes ConsumeIntegralInRange(low, high) reads to return `value`, in reading order."""
    span = high - low
    count = (span.bit_length() + 7) // 8
    return list((value - low).to_bytes(count, "big")) if count else []


class Seed:
    def __init__(self, channels=2, frames=128, latency_ms=3, ppm=0, start_ms=1000):
        self.read = []  # the bytes in the order the harness takes them
        self.take(channels, 1, 2)
        self.take(frames, 64, 1024)
        self.take(0, 0, 255)  # fixed buffer size
        self.take(latency_ms * MS, 1 * MS, 50 * MS)
        self.take(ppm, -2000, 2000)
        self.take(start_ms * MS, 0, 10_000 * MS)

    def take(self, value, low, high):
        self.read += value_bytes(value, low, high)

    def out(self, port, value):
        self.take(0, 0, 7)
        self.take({0x43: 0, 0x42: 1, 0x61: 2}[port], 0, 2)
        self.take(value, 0, 255)
        return self

    def inp(self, port):
        self.take(3, 0, 7)
        self.take({0x43: 0, 0x42: 1, 0x61: 2}[port], 0, 2)
        return self

    def wait_ms(self, ms):
        while ms > 0:
            step = min(ms, 100)
            self.take(5, 0, 7)
            self.take(int(step * MS), 0, 100 * MS)
            ms -= step
        return self

    def stall_ms(self, ms):
        self.take(6, 0, 7)
        self.take(int(ms * MS), 0, 100 * MS)
        return self

    def jitter_us(self, callback_us, dac_us):
        self.take(7, 0, 7)
        self.take(callback_us * 1000, 0, 2 * MS)
        self.take(dac_us * 1000, 0, MS // 5)
        return self

    def tone(self, divisor):
        """The engine's tone sequence: control word, count low and high, then both gate bits."""
        self.out(0x43, 0xB6).out(0x42, divisor & 0xFF).out(0x42, divisor >> 8)
        return self.inp(0x61).out(0x61, 0x03)

    def off(self):
        return self.inp(0x61).out(0x61, 0x00)

    def bytes(self):
        return bytes(reversed(self.read))


def seeds():
    yield "tone_1000hz_50ms", Seed().tone(1193).wait_ms(50).off()
    sweep = Seed(frames=256, latency_ms=8)
    for divisor in (994, 918, 852, 796, 746):
        sweep.tone(divisor).wait_ms(10)
    yield "sweep_five_steps", sweep.off()
    yield "tone_with_stall", Seed(latency_ms=5).tone(2711).wait_ms(20).stall_ms(60).wait_ms(80).off()
    yield "jitter_and_slow_crystal", Seed(ppm=-1500, channels=1).jitter_us(900, 150).tone(600).wait_ms(60).off()
    # Mode 0 one-shot: OUT low until the count runs out, gate opened afterwards.
    yield "one_shot_mode0", Seed().out(0x43, 0xB0).out(0x42, 0x00).out(0x42, 0x40).out(0x61, 0x03).wait_ms(30)
    # BCD square wave, a latch and a read-back of counter 2's status and count.
    yield "bcd_latch_readback", (Seed().out(0x43, 0xB7).out(0x42, 0x00).out(0x42, 0x10).out(0x61, 0x03)
                                 .wait_ms(5).out(0x43, 0x80).inp(0x42).inp(0x42)
                                 .out(0x43, 0xC8).inp(0x42).inp(0x42).inp(0x42).wait_ms(5).off())
    # A count above the Nyquist limit, then a very low one (18 Hz).
    yield "ultrasonic_then_lowest", Seed().tone(20).wait_ms(10).tone(0).wait_ms(120).off()


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, seed in seeds():
        (out / name).write_bytes(seed.bytes())


if __name__ == "__main__":
    main()
