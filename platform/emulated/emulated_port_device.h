#pragma once
// The emulated PC speaker: an 8254 counter 2 and port 0x61 in software, heard through the sound card.
// The output is PipeWire's own stream where a PipeWire server runs, ALSA's default device elsewhere
// (see sound_output/audio_output.h), whose backends live in a module loaded when the first output opens.
//
// The UI thread's out() stamps each write with the monotonic clock, updates its own copy of the model
// (which answers in(), OUT2 in bit 5 of port 0x61) and queues the write for the audio thread, whose
// copy of the model renders it at the stamp's time plus a constant latency.
//
// If the stream dies (the sound server went away, the device failed) or stops being driven for longer
// than a few graph cycles (a server stopped with SIGSTOP takes no data and says nothing), the device
// says so once and goes on with the model alone: writes change its state as before, and nothing is
// queued. A watcher thread then asks a few times a second, cheaply (a connect(2) to the server's
// socket), whether a server is back, and opens a new stream from the model as it is at that moment:
// a tone that still sounds is heard again, with its edges where the model puts them, and nothing that
// was written meanwhile plays late. An open that fails, or a stream that fails again before it has
// played for a while, makes the next look wait twice as long (up to 16 times the first wait), so a
// device that opens and fails at once is never a busy loop. The same watcher picks up a server that
// starts after the device opened without one (the window's case).
//
// What was not heard is counted from what reached the sink: the time the speaker sounded, less the
// samples of sound the streams handed over. A first stream that fails or never runs before it has
// played is no loss but an output that is unavailable: the command line ends with status 2.
//
// After kRestAfterNs with nothing to hear, the output rests: its stream leaves the server's graph, so
// a program that sits silent (the window between tones, beep waiting for input) costs no CPU and lets
// the sound server suspend the card. It stays connected, its format agreed: the next write that
// starts a sound wakes it, and its next cycle plays that sound (a backend that cannot wake a stream
// opens a new one instead).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/pit8254.h"
#include "platform/audio/speaker_renderer.h"
#include "platform/emulated/output_lifecycle.h"
#include "platform/emulated/sound_output/audio_output.h"
#include "platform/ports/memory_port_device.h"
#include "platform/ports/port_device.h"

namespace humtone::ports {

class EmulatedPortDevice : public PortDevice {
  public:
    struct Opened {
        std::unique_ptr<EmulatedPortDevice> device;  // null when the output could not be opened
        // Why the output could not be opened, as a clause ("no audio output device was found"); also
        // beside a device that waits for a server.
        std::string problem;
    };
    // One way to the sound card: PipeWire's stream, ALSA's default device.
    struct Backend {
        std::string name;
        std::function<OpenedOutput(RenderFunction, void*, LostFunction)> open;
        // Asked a few times a second while no output plays, so it must be cheap: a server is there to
        // try.
        std::function<bool()> listening;
        // Nothing cheap tells that its device is back (a bare sound card): once it has played, it is
        // opened again at every look.
        bool retry_when_lost = false;
        // The sink plays a new stream's first rendered buffer whole and in its place, so a sound
        // written before the stream runs starts at once; otherwise after kStartupSamples of silence.
        bool starts_whole = false;
        // Where no sound server stands behind its output (a card, a file), the output in words
        // ("ALSA's default device"), so that a failure is told as the device's and never as a server
        // that went away. Asked when an output opens; no function, or empty words: a sound server.
        std::function<std::string()> device_words;
        // Its output calls back every graph cycle while it plays, whatever becomes of the sound, so
        // that callbacks that stop for kStalledAfterNs mean a server that no longer drives the
        // stream (PipeWire's stream, which a stopped server leaves without a word): a loss.
        bool calls_every_cycle = true;
    };
    struct Options {
        // How long the output goes on with nothing to hear before it rests.
        std::int64_t rest_after_ns = kRestAfterNs;
        // With no output to open now, the device opens all the same (and says why not, in problem),
        // and plays from the moment a server appears.
        bool wait_for_output = false;
        // Tried in this order; empty: PipeWire, then ALSA.
        std::vector<Backend> backends;
        // Where the line about a lost server goes; empty: standard error.
        std::function<void(const std::string&)> notice;
        // How often the watcher looks for a server while none plays.
        std::int64_t retry_every_ns = kRetryEveryNs;
        // Where a server answers, Open() returns at once and the watcher opens the stream while the
        // program goes on starting; writes made meanwhile play once it runs, in their own rhythm.
        // Elsewhere (no server, or a backend without a cheap check) it opens before returning.
        bool open_in_background = false;
        // The first output turned out not to play after Open() had returned it (the server took the
        // stream and never ran it, the device failed at its first writes): called once, on the
        // watcher's thread, with why as a clause. It may end the program; it must not call the
        // device. Without it the device says so through `notice` and waits for an output, as the
        // window does.
        std::function<void(const std::string&)> unavailable;
    };
    // Opens the output and returns once its callbacks run. Nothing the sound libraries say reaches
    // the terminal.
    static Opened Open(std::int64_t rest_after_ns = kRestAfterNs);
    static Opened Open(Options options);
    // The sound server and sink that Open() would play to, in words, or why there is none.
    static std::string Describe();
    // Waits until the output has played long enough to be trusted (true), or has turned out not to
    // play (false, with why in `problem`), for at most limit_ns: --speaker=list's honest test.
    bool proven(std::int64_t limit_ns, std::string* problem) const;

    // Lets the last sound play out, fades what still sounds, and closes the output.
    ~EmulatedPortDevice() override;
    EmulatedPortDevice(const EmulatedPortDevice&) = delete;
    EmulatedPortDevice& operator=(const EmulatedPortDevice&) = delete;

    void out(std::uint16_t port, std::uint8_t value) override;
    std::uint8_t in(std::uint16_t port) override;
    // Fades the output out within a few milliseconds and returns once that silence has reached the
    // DAC (or after kSilenceWaitLimitNs). The next write that opens the speaker gate or programs the
    // counter lifts the mute.
    void silenceFromSignal() noexcept override;

    // Figures for benchmarks: the write-to-DAC latency in use, writes that came too late for their
    // place, and whether the output runs.
    double latencyNs() const;
    std::int64_t lateWrites() const;
    // Stalls of the stream (a callback far later than usual) and jumps of its DAC clock (xruns).
    std::int64_t stalls() const;
    std::int64_t clockJumps() const;
    // The output plays (its stream calls back); false while it rests, or once it has died.
    bool running() const;
    bool resting() const;
    // The output is 0 from the end of the buffer last rendered (or there is no output).
    bool silent() const;
    // Streams opened so far: the first, and one for each return from a dead server (or from rest, on
    // a backend that cannot wake a resting stream).
    int streamsOpened() const;
    // Returns from rest on the same stream, woken where it stood.
    int streamsWoken() const;
    // "PipeWire" or "ALSA".
    std::string backend() const;
    // No output plays, and the watcher looks for a server.
    bool waitingForServer() const;
    // Lets the sound written so far play out first (at most kDrainLimitNs), so that what was not heard
    // is counted to its end; a first output still being opened is waited for too, so that an
    // unavailable one is said before anything is counted. Sound not heard without a loss the device
    // noticed (the end of a tone that a very late first stream could not play) counts from half a
    // second on.
    SoundLoss soundLoss() const override;

    static constexpr std::int64_t kSilenceWaitLimitNs = 100'000'000;
    // Long enough that a player's pauses between tones keep the stream playing, short enough that an
    // idle window soon costs nothing.
    static constexpr std::int64_t kRestAfterNs = 10'000'000'000;
    // Often enough that a tone is heard again soon after its server is back; a connect(2) each time.
    static constexpr std::int64_t kRetryEveryNs = 300'000'000;
    // A stream that has called back and then goes this long without a cycle is lost: several of the
    // longest graph cycles (2048 frames, 43 ms), and far beyond a busy machine's late wake-up.
    static constexpr std::int64_t kStalledAfterNs = 200'000'000;
    // A stream that has played this long, its cycles never further apart than kStalledAfterNs, works:
    // one that fails later is a loss, one that fails sooner was never a usable output.
    static constexpr std::int64_t kProvenAfterNs = 100'000'000;
    static constexpr std::int64_t kDrainLimitNs = 1'000'000'000;
    static constexpr const char* kLostNotice = "the sound server went away; waiting for it";

  private:
    explicit EmulatedPortDevice(Options options);
    // An output opened by a backend, or why none was.
    struct Attempt {
        std::unique_ptr<AudioOutput> output;
        int index = -1;  // into backends_
        std::string problem;
    };
    // The first backend with a cheap check that says its server is there, or -1.
    int firstListening() const;
    // Tries the candidates in order; touches nothing but the backends, so it runs without mutex_.
    [[nodiscard]] Attempt openBackends(const std::vector<std::size_t>& candidates);
    // The watcher's first job with open_in_background.
    void openInBackground();
    // The watcher's look for a server while none plays: opens without mutex_ (a stopped server keeps
    // an open waiting for seconds), and adopts the output from the model as it is then.
    void openWhileWaiting();
    // From here to restingLocked(), with mutex_ held. Opens an output on any backend, from `state`.
    [[nodiscard]] std::string startStream(const audio::Pit8254Speaker& state);
    // A fresh renderer from `state`, for a new stream, or for one woken from rest (woken), which
    // needs no start-up silence.
    void prepareRenderer(const audio::Pit8254Speaker& state, bool waiting, bool woken = false);
    // Takes the attempt's output; the problem when there is none, or when it has failed already.
    [[nodiscard]] std::string adopt(Attempt attempt);
    // Why the output in use failed, in words: a server's stream, or a device (device_words_).
    [[nodiscard]] std::string failureProblem() const;
    // A problem as the reason no output is available.
    [[nodiscard]] std::string unavailableProblem(const std::string& problem) const;
    // Starts the resting output again with a fresh renderer; false when it cannot be woken.
    bool wakeStream(const audio::Pit8254Speaker& state);
    void stopStream();
    // A write that starts a sound while the output rests: wakes it, or opens a new one.
    void reopen(const audio::Pit8254Speaker& state);
    // The watcher's look at the output: failed, stalled, or proven by now.
    void checkOutput(std::int64_t now_ns);
    // The output is gone: says so once per loss (or that the first one was unavailable), and waits.
    void dropOutput(std::int64_t now_ns, const std::string& problem);
    // Moves the output's lifecycle on by one event, and says what the step says.
    OutputStep apply(OutputEvent event);
    void sayUnavailable(const std::string& problem);
    // The output in use was opened blind, as OutputEvent::blind means it.
    bool blindLocked() const;
    // The speaker sounds and should be heard: the gate and data bit open, and no stop signal has
    // silenced it while no output played (OutputState::Silenced).
    bool soundingLocked() const;
    // After a change of soundingLocked(): the time it sounded, up to now.
    void noteSounding(bool was_sounding, std::int64_t now_ns);
    bool runningLocked() const;
    bool restingLocked() const;
    // The watcher thread: notices a lost output, and opens a new one when a server is back.
    void watch();
    // The watcher sleeps for wait_ns (-1: until woken), or until poked; false once the device stops.
    bool sleepUntilWoken(std::int64_t wait_ns);
    // The watcher's look, once awake: checks the output, and tells whether to look for a server.
    bool lookAtOutput();
    void poke();
    static void Lost(void* user);
    // Waits until the output's silence has left the DAC, or until limit_ns; async-signal-safe.
    bool waitForSilence(std::int64_t limit_ns) const noexcept;
    static bool Render(void* user, float* out, int frames, int channels, std::int64_t dac_ns,
                       std::int64_t now_ns);
    // Audio thread: false once there has been nothing to hear for rest_after_ns_ and no write waits.
    bool playOn(std::int64_t now_ns);

    const std::int64_t origin_ns_;
    const std::int64_t rest_after_ns_;
    const std::vector<Backend> backends_;
    const std::function<void(const std::string&)> notice_;
    const std::function<void(const std::string&)> unavailable_;
    const std::int64_t retry_every_ns_;
    // Held by out() and in() (the UI thread) and by the watcher, which replaces the output; never by
    // the audio thread or a signal handler. A write waits at most for a woken or new stream's start.
    mutable std::mutex mutex_;
    audio::Pit8254Speaker model_;  // the UI thread's copy
    MemoryPortDevice other_ports_;
    std::unique_ptr<audio::SpeakerRenderer> renderer_;  // the audio thread's; replaced only while stopped
    std::unique_ptr<AudioOutput> output_;
    std::string backend_;
    std::string device_words_;  // the output in use, where no server stands behind it
    int backend_in_use_ = -1;   // index into backends_ of the last output that played
    // Opening, playing, waiting for a server, and what has been said of it: the device asks this,
    // and moves it on through apply().
    OutputLifecycle lifecycle_;
    std::string loss_words_;  // what was lost, for the end: "the sound server went away"
    std::int64_t last_write_ns_ = 0;
    // What was not heard: the time the speaker sounded, less the sound the streams rendered.
    std::int64_t sounding_ns_ = 0;                 // runs of sound that have ended
    std::int64_t sounding_since_ns_ = -1;          // the run under way, or -1
    std::int64_t heard_samples_ = 0;               // of the renderers replaced so far
    std::uint32_t unmuted_for_ = 0;                // UI thread: the mute request the last mark answered
    std::atomic<std::uint32_t> mute_requests_{0};  // raised by the signal handler
    std::atomic<std::int64_t> callbacks_{0};
    std::atomic<std::int64_t> last_callback_ns_{0};
    std::atomic<std::int64_t> first_callback_ns_{0};  // of the output in use, once it has called back
    // The output in use has a renderer of its own: until then (an output the watcher is opening)
    // its callbacks play silence and leave the renderer alone.
    std::atomic<bool> adopted_{true};
    // The opening backend's starts_whole, for the audio thread's first callback.
    std::atomic<bool> starts_whole_{false};
    // When the output's current run of silence reaches the DAC; INT64_MAX while it sounds.
    std::atomic<std::int64_t> silent_at_dac_ns_{INT64_MAX};
    bool was_silent_ = false;           // audio thread
    std::int64_t quiet_since_ns_ = -1;  // audio thread: when nothing more to hear began, or -1
    // The writes queued since the stream opened, times two, plus 1 once the audio thread has let the
    // output rest. One atomic, so that the two cannot cross: the audio thread rests only if no write
    // came since it found nothing queued, and out() sees the rest in the count it raises.
    std::atomic<std::uint64_t> writes_and_rest_{0};
    static constexpr std::uint64_t kRestBit = 1;
    static constexpr std::uint64_t kOneWrite = 2;
    int streams_opened_ = 0;
    int streams_woken_ = 0;

    // The watcher's wake-ups: from an output's thread when it is lost, from out() when an open failed,
    // and from the destructor. Taken after mutex_, never before it.
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool poked_ = false;
    bool stopping_ = false;
    std::thread watcher_;
};

}  // namespace humtone::ports
