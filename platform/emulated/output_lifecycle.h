#pragma once
// The emulated speaker's output from its first open to its last loss, as one state machine: the device
// tells it what happened, with the time, and Step() answers with the next state, what to say and what
// to do. No I/O and no clock of its own, so that every path can be tried in a table.
//
// The rest is no state here: the audio thread lets the output rest on its own, lock-free (one atomic
// with the write count, see emulated_port_device.h), so the device tells whether the output rests in
// the events where that matters.

#include <cstdint>
#include <string>
#include <utility>

namespace humtone::ports {

enum class OutputState : std::uint8_t {
    Closed,    // Open() has yet to decide how the first output opens
    Opening,   // the watcher opens the first output in the background; writes queue meanwhile
    Starting,  // an output is in use and has yet to play for proven_after_ns
    Playing,   // the output in use has played for proven_after_ns: a failure now is a loss
    Waiting,   // no output: the watcher looks for a server
    Silenced,  // no output, and none looked for: a stop signal silenced the speaker while waiting, and
               // the program's next sound looks again
};

enum class OutputEventKind : std::uint8_t {
    OpenDeferred,          // Open(): a server answers, and the watcher opens the stream
    OpenFailed,            // Open() found no output, and waits all the same (its caller says why)
    Adopted,               // an output opened and was taken into use
    BackgroundOpenFailed,  // the watcher's first open found no output after all
    LookFailed,            // a look while waiting opened nothing
    ReopenFailed,          // a sound after a rest found the output neither to wake nor to open again
    Woken,                 // the resting output was woken where it stood
    CalledBack,            // the watcher found the output calling back, and no fault
    Failed,                // the output in use failed, or stalled
    SilencedWhileWaiting,  // a stop signal came while no output played
    SoundStarts,           // a write starts a sound
};

struct OutputEvent {
    OutputEventKind kind = OutputEventKind::CalledBack;
    std::int64_t now_ns = 0;
    // OpenFailed, BackgroundOpenFailed, Failed: why there is no output, as a clause, for the
    // unavailable output it may be.
    std::string problem;
    // CalledBack: how long since the output's first callback, or -1 before it.
    std::int64_t played_ns = -1;
    // Failed: the output was opened with nothing cheap to say that it could work (no server's
    // socket), so an unproven one that fails makes the next look wait longer each time.
    bool blind = false;
    // SoundStarts: the output in use rests.
    bool resting = false;

    // An event of `kind` at now_ns, with what each kind needs.
    static OutputEvent At(OutputEventKind kind, std::int64_t now_ns = 0) {
        OutputEvent event;
        event.kind = kind;
        event.now_ns = now_ns;
        return event;
    }
    static OutputEvent Problem(OutputEventKind kind, std::int64_t now_ns, std::string problem,
                               bool blind = false) {
        OutputEvent event = At(kind, now_ns);
        event.problem = std::move(problem);
        event.blind = blind;
        return event;
    }
    static OutputEvent Played(std::int64_t now_ns, std::int64_t played_ns) {
        OutputEvent event = At(OutputEventKind::CalledBack, now_ns);
        event.played_ns = played_ns;
        return event;
    }
    static OutputEvent Sound(std::int64_t now_ns, bool resting) {
        OutputEvent event = At(OutputEventKind::SoundStarts, now_ns);
        event.resting = resting;
        return event;
    }
};

// What the device says after a step.
enum class OutputSay : std::uint8_t {
    Nothing,
    Unavailable,  // no output has ever played: problem() says why (once)
    Lost,         // an output that played is gone (once per loss, until another has played)
};

// What the device does after a step.
enum class OutputAction : std::uint8_t {
    None,
    LookNow,  // wake the watcher: it looks for a server at once
    Reopen,   // wake the resting output, or open a new one
};

struct OutputTimes {
    std::int64_t retry_every_ns = 0;   // the usual wait between looks for a server
    std::int64_t proven_after_ns = 0;  // played this long, an output works
    std::int64_t look_every_ns = 0;    // how often the watcher looks at an output that plays
};

struct OutputStep;

// The machine's whole state: a value, copied by Step().
class OutputLifecycle {
  public:
    explicit OutputLifecycle(const OutputTimes& times) : times_(times), retry_ns_(times.retry_every_ns) {}

    OutputState state() const { return state_; }
    // An output is in use (it may rest).
    bool hasOutput() const { return state_ == OutputState::Starting || state_ == OutputState::Playing; }
    // The renderer takes the program's writes: an output plays them, or will once open.
    bool takesWrites() const { return state_ == OutputState::Opening || hasOutput(); }
    // The output in use was woken from rest and has not called back since.
    bool woken() const { return woken_; }
    // Some output has played for proven_after_ns.
    bool everProven() const { return ever_proven_; }
    // An output that had played was lost at least once.
    bool lost() const { return lost_; }
    // The first output turned out not to play, and that was said (by the device or Open's caller).
    bool unavailableSaid() const { return unavailable_said_; }
    const std::string& problem() const { return unavailable_problem_; }
    // While waiting: when the watcher looks for a server next.
    std::int64_t nextTryNs() const { return next_try_ns_; }
    // How long the watcher sleeps unless woken: until the next look for a server, or the next look
    // at an output that plays (not resting); -1: until woken.
    std::int64_t watchWaitNs(std::int64_t now_ns, bool output_plays) const;
    // Waiting, and the time to look for a server has come.
    bool lookDue(std::int64_t now_ns) const;

  private:
    friend OutputStep Step(const OutputLifecycle& from, const OutputEvent& event);
    // The next look after `now_ns`; blind: after an unproven output that was opened blind, whose
    // wait doubles each time (up to 16 times retry_every_ns) until an output has played.
    void retryLater(std::int64_t now_ns, bool blind);

    OutputTimes times_;
    OutputState state_ = OutputState::Closed;
    bool woken_ = false;
    bool ever_proven_ = false;
    bool lost_ = false;
    bool loss_said_ = false;  // the loss under way has been said
    bool unavailable_said_ = false;
    std::string unavailable_problem_;
    std::int64_t next_try_ns_ = 0;
    std::int64_t retry_ns_ = 0;  // the wait after the next blind failure
};

struct OutputStep {
    OutputLifecycle next;
    OutputSay say = OutputSay::Nothing;
    OutputAction action = OutputAction::None;
    // The event means nothing in this state: next is the state as it was.
    bool ignored = false;
};

// The one transition: from a state and an event, the next state and what it implies.
[[nodiscard]] OutputStep Step(const OutputLifecycle& from, const OutputEvent& event);

const char* ToString(OutputState state);
const char* ToString(OutputEventKind kind);

}  // namespace humtone::ports
