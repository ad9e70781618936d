#!/usr/bin/python3
# The measuring half of bench/click_to_sound.sh: records the null sink's monitor continuously, acts
# (a click in the window, a process started), and times each act to the first sample at the sink
# above a threshold. Every figure holds the recorder's own latency alike, so compare them side by
# side, in one run.
#   click_to_sound.py HUMTONE WORK_DIR DISPLAY [COUNT]
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

import numpy as np

RATE = 48000
# The recorder asks for 10 ms: that makes the server's graph run at a small cycle, which is what a
# latency figure wants (a recorder at 40 ms would add its own cycle to every figure).
RECORDER_LATENCY_MS = 10
THRESHOLD = 0.02  # of full scale: a 1000 Hz square at the sink is some ten times louder
# The 1000 Hz preset, in pixels from the window's corner (twips / 15, see ui/main/form1_controls.h).
PRESET_1000 = ((1200 + 855 // 2) // 15, (720 + 255 // 2) // 15)


class Recorder:
    """parec's samples, read as they come into one growing array. The reading thread does nothing else,
    so that the count of samples arrived, taken when we act, is not behind the stream."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["parec", "-d", "nullsink.monitor", f"--rate={RATE}", "--channels=1", "--format=float32le",
             "--raw", f"--latency-msec={RECORDER_LATENCY_MS}"],
            stdout=subprocess.PIPE)
        self.lock = threading.Lock()
        self.buffer = np.zeros(RATE * 60, dtype="<f4")
        self.count = 0
        self.arrived = threading.Condition(self.lock)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        pending = b""
        while True:
            data = self.proc.stdout.read1(65536)
            if not data:
                return
            data = pending + data
            whole = len(data) // 4 * 4
            pending = data[whole:]
            samples = np.frombuffer(data[:whole], dtype="<f4")
            with self.lock:
                if self.count + len(samples) > len(self.buffer):
                    self.buffer = np.concatenate((self.buffer, np.zeros(len(self.buffer), dtype="<f4")))
                self.buffer[self.count:self.count + len(samples)] = samples
                self.count += len(samples)
                self.arrived.notify_all()

    def mark(self):
        with self.lock:
            return self.count

    def samples_from(self, start):
        with self.lock:
            return self.buffer[start:self.count].copy()

    def first_sound_after(self, start, limit_s=3.0):
        """Sample index of the first sample above the threshold at or after start, or None."""
        give_up = time.monotonic() + limit_s
        while True:
            tail = self.samples_from(start)
            loud = np.flatnonzero(np.abs(tail) > THRESHOLD)
            if loud.size:
                return start + int(loud[0])
            now = time.monotonic()
            if now > give_up:
                return None
            with self.lock:
                self.arrived.wait(timeout=give_up - now)

    def quiet_for(self, seconds, limit_s=5.0):
        """Waits until the sink has been quiet for `seconds`."""
        need = int(seconds * RATE)
        give_up = time.monotonic() + limit_s
        while time.monotonic() < give_up:
            count = self.mark()
            if count >= need and not np.any(np.abs(self.samples_from(count - need)) > THRESHOLD):
                return True
            with self.lock:
                self.arrived.wait(timeout=0.05)
        return False

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait()


def timed(recorder, act):
    """Milliseconds from the act to its first sound at the sink, or None when none came."""
    recorder.quiet_for(0.3)
    start = recorder.mark()
    act()
    first = recorder.first_sound_after(start)
    return None if first is None else (first - start) * 1000.0 / RATE


def xdotool(display, *args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def open_window(humtone, display):
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    proc = subprocess.Popen([humtone, "--speaker=emulated"], env=env, stderr=subprocess.DEVNULL)
    give_up = time.monotonic() + 20
    while time.monotonic() < give_up:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            return proc, found[0]
        time.sleep(0.05)
    proc.kill()
    raise SystemExit("the window did not show")


def click_preset(display, window):
    return lambda: xdotool(display, "mousemove", "--window", window, str(PRESET_1000[0]),
                           str(PRESET_1000[1]), "click", "1")


def stop_sound(recorder, display, window):
    xdotool(display, "windowfocus", "--sync", window, "key", "alt+s")
    recorder.quiet_for(0.2)


def run_process(argv):
    holder = {}

    def act():
        holder["proc"] = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return act, holder


def median_line(name, figures):
    heard = [f for f in figures if f is not None]
    missed = len(figures) - len(heard)
    text = f"{name:<44} " + (f"median {statistics.median(heard):6.1f} ms" if heard else "never heard")
    if heard:
        text += f"  (min {min(heard):.1f}, max {max(heard):.1f}, n={len(heard)})"
    if missed:
        text += f"  {missed} not heard within 3 s"
    print(text, flush=True)


def main():
    humtone, work, display = sys.argv[1], sys.argv[2], sys.argv[3]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    rest_s = float(os.environ.get("REST_S", "11"))
    wav = os.path.join(work, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", wav, "synth", "0.3", "square", "1000", "vol", "0.3"],
                   check=True)
    recorder = Recorder()
    time.sleep(1.0)  # the recorder's stream has settled
    print(f"recorder: parec at {RECORDER_LATENCY_MS} ms latency, float32; threshold {THRESHOLD} of full scale; "
          f"{count} of each", flush=True)
    first, playing, rested = [], [], []
    for _ in range(count):
        proc, window = open_window(humtone, display)
        time.sleep(0.5)  # the window is up, as a user who clicks at once finds it
        first.append(timed(recorder, click_preset(display, window)))
        stop_sound(recorder, display, window)
        time.sleep(0.5)
        playing.append(timed(recorder, click_preset(display, window)))
        stop_sound(recorder, display, window)
        proc.terminate()
        proc.wait()
    proc, window = open_window(humtone, display)
    for _ in range(count):
        # The output rests after 10 s with nothing to hear: its stream is corked at the server.
        time.sleep(rest_s)
        if "Corked: yes" not in subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True,
                                               text=True).stdout:
            print("warning: the output had not rested before this click", flush=True)
        rested.append(timed(recorder, click_preset(display, window)))
        stop_sound(recorder, display, window)
    proc.terminate()
    proc.wait()
    median_line("window, output playing", playing)
    median_line("window, first click after it opened", first)
    median_line(f"window, after {rest_s:g} s of quiet (rested)", rested)

    starts = {"humtone tone 1000 300": [humtone, "--speaker=emulated", "tone", "1000", "300"],
              "SoX play -n synth 0.3 square 1000": ["play", "-q", "-n", "synth", "0.3", "square", "1000"],
              "pw-play of a 0.3 s WAV": ["pw-play", wav]}
    figures = {name: [] for name in starts}
    for _ in range(count):
        for name, argv in starts.items():  # interleaved, so that each meets the machine alike
            act, holder = run_process(argv)
            figures[name].append(timed(recorder, act))
            holder["proc"].wait()
    for name in starts:
        median_line(f"{name}, process start", figures[name])
    recorder.stop()


if __name__ == "__main__":
    main()
