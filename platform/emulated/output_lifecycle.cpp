#include "platform/emulated/output_lifecycle.h"

#include <algorithm>

namespace humtone::ports {

std::int64_t OutputLifecycle::watchWaitNs(std::int64_t now_ns, bool output_plays) const {
    if (state_ == OutputState::Waiting) return std::max<std::int64_t>(0, next_try_ns_ - now_ns);
    // An output that plays is looked at now and then, for a stall no error reports. One at rest
    // costs no wake-ups: the write that wakes it pokes the watcher.
    if (hasOutput() && output_plays) return times_.look_every_ns;
    return -1;
}

bool OutputLifecycle::lookDue(std::int64_t now_ns) const {
    return state_ == OutputState::Waiting && now_ns >= next_try_ns_;
}

void OutputLifecycle::retryLater(std::int64_t now_ns, bool blind) {
    if (!blind) {
        next_try_ns_ = now_ns + times_.retry_every_ns;
        return;
    }
    next_try_ns_ = now_ns + retry_ns_;
    retry_ns_ = std::min(retry_ns_ * 2, times_.retry_every_ns * 16);
}

OutputStep Step(const OutputLifecycle& from, const OutputEvent& event) {
    OutputStep step{from};
    OutputLifecycle& next = step.next;
    const OutputState state = from.state_;
    const auto ignore = [&step] {
        step.ignored = true;
        return step;
    };
    // No output has played yet: the problem is said once, as an output that is unavailable.
    const auto unavailable = [&step, &next](const std::string& problem) {
        if (next.unavailable_said_) return;
        next.unavailable_said_ = true;
        next.unavailable_problem_ = problem;
        step.say = OutputSay::Unavailable;
    };
    switch (event.kind) {
        case OutputEventKind::OpenDeferred:
            if (state != OutputState::Closed) return ignore();
            next.state_ = OutputState::Opening;
            return step;
        case OutputEventKind::OpenFailed:
            if (state != OutputState::Closed) return ignore();
            // Open()'s caller says why the device is silent.
            next.state_ = OutputState::Waiting;
            next.unavailable_said_ = true;
            next.unavailable_problem_ = event.problem;
            next.next_try_ns_ = event.now_ns + from.times_.retry_every_ns;
            return step;
        case OutputEventKind::Adopted:
            // Open()'s stream, the watcher's first or next one, or a new one for a sound after a rest.
            if (state == OutputState::Silenced) return ignore();
            next.state_ = OutputState::Starting;
            next.woken_ = false;
            return step;
        case OutputEventKind::BackgroundOpenFailed:
            if (state != OutputState::Opening) return ignore();
            // The server that answered a moment ago did not take the stream: nothing has played.
            next.state_ = OutputState::Waiting;
            unavailable(event.problem);
            next.retryLater(event.now_ns, false);
            return step;
        case OutputEventKind::LookFailed:
            if (state != OutputState::Waiting) return ignore();
            // An open that fails outright costs little (a refused connection, a missing card), or has
            // waited for a server that does not answer: the usual look comes next.
            next.retryLater(event.now_ns, false);
            return step;
        case OutputEventKind::ReopenFailed:
            if (!from.hasOutput()) return ignore();
            // The device plays nothing until the watcher finds a server again; a failed reopen is
            // no output lost while it played, and is not said.
            next.state_ = OutputState::Waiting;
            next.next_try_ns_ = event.now_ns + from.times_.retry_every_ns;
            return step;
        case OutputEventKind::Woken:
            if (!from.hasOutput()) return ignore();
            next.woken_ = true;
            return step;
        case OutputEventKind::CalledBack:
            if (!from.hasOutput()) return ignore();
            next.woken_ = false;
            if (state == OutputState::Starting && event.played_ns >= from.times_.proven_after_ns) {
                next.state_ = OutputState::Playing;
                next.ever_proven_ = true;
                next.loss_said_ = false;  // a later failure is a loss of its own
                next.retry_ns_ = from.times_.retry_every_ns;
            }
            return step;
        case OutputEventKind::Failed:
            if (!from.hasOutput()) return ignore();
            next.state_ = OutputState::Waiting;
            next.woken_ = false;
            // An output that opens and then fails before it has played for a while will do so again:
            // where nothing but an open can tell whether the device works (ALSA on a card, or a file),
            // the next look waits longer each time, and a device that fails as soon as it opens is
            // never a busy loop. A server that its socket says is there, yet dropped the stream, is
            // likely still starting (its session manager not up yet): it is worth the usual look.
            next.retryLater(event.now_ns, state != OutputState::Playing && event.blind);
            if (!from.ever_proven_) {
                unavailable(event.problem);  // nothing has played yet: not a loss, but no output
                return step;
            }
            next.lost_ = true;
            // A stream that failed again before it played is the same loss.
            if (!from.loss_said_) {
                next.loss_said_ = true;
                step.say = OutputSay::Lost;
            }
            return step;
        case OutputEventKind::SilencedWhileWaiting:
            if (state != OutputState::Waiting) return ignore();
            // What the stop left sounding stays silent, and the program's next sound opens a stream,
            // as after a rest.
            next.state_ = OutputState::Silenced;
            return step;
        case OutputEventKind::SoundStarts:
            if (state == OutputState::Silenced) {
                next.state_ = OutputState::Waiting;
                next.next_try_ns_ = event.now_ns;
                step.action = OutputAction::LookNow;
                return step;
            }
            // A resting output wakes for a new sound. A lost one is the watcher's to bring back, and
            // one being opened plays what is queued meanwhile.
            if (from.hasOutput() && event.resting) {
                step.action = OutputAction::Reopen;
                return step;
            }
            return ignore();
    }
    return ignore();
}

const char* ToString(OutputState state) {
    switch (state) {
        case OutputState::Closed:
            return "Closed";
        case OutputState::Opening:
            return "Opening";
        case OutputState::Starting:
            return "Starting";
        case OutputState::Playing:
            return "Playing";
        case OutputState::Waiting:
            return "Waiting";
        case OutputState::Silenced:
            return "Silenced";
    }
    return "?";
}

const char* ToString(OutputEventKind kind) {
    switch (kind) {
        case OutputEventKind::OpenDeferred:
            return "OpenDeferred";
        case OutputEventKind::OpenFailed:
            return "OpenFailed";
        case OutputEventKind::Adopted:
            return "Adopted";
        case OutputEventKind::BackgroundOpenFailed:
            return "BackgroundOpenFailed";
        case OutputEventKind::LookFailed:
            return "LookFailed";
        case OutputEventKind::ReopenFailed:
            return "ReopenFailed";
        case OutputEventKind::Woken:
            return "Woken";
        case OutputEventKind::CalledBack:
            return "CalledBack";
        case OutputEventKind::Failed:
            return "Failed";
        case OutputEventKind::SilencedWhileWaiting:
            return "SilencedWhileWaiting";
        case OutputEventKind::SoundStarts:
            return "SoundStarts";
    }
    return "?";
}

}  // namespace humtone::ports
