// The emulated speaker's output lifecycle: every state against the events that reach it, what each
// step says and does, and the waits between looks for a server.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/emulated/output_lifecycle.h"

namespace humtone::ports {
namespace {

using Kind = OutputEventKind;
using State = OutputState;

constexpr std::int64_t kEveryNs = 300;
constexpr std::int64_t kProvenNs = 100;
constexpr std::int64_t kLookNs = 50;
constexpr OutputTimes kTimes{kEveryNs, kProvenNs, kLookNs};

OutputLifecycle Drive(OutputLifecycle machine, const std::vector<OutputEvent>& events) {
    for (const OutputEvent& event : events) {
        const OutputStep step = Step(machine, event);
        EXPECT_FALSE(step.ignored) << "on the way, " << ToString(event.kind) << " in "
                                   << ToString(machine.state());
        machine = step.next;
    }
    return machine;
}

OutputEvent Event(Kind kind, std::int64_t now_ns = 1000) {
    OutputEvent event;
    event.kind = kind;
    event.now_ns = now_ns;
    event.problem = "the reason";
    return event;
}

OutputEvent Played(std::int64_t played_ns, std::int64_t now_ns = 1000) {
    OutputEvent event = Event(Kind::CalledBack, now_ns);
    event.played_ns = played_ns;
    return event;
}

// The states each row starts from, reached as the device reaches them.
enum class From {
    Closed,
    Opening,
    Starting,           // a first output, not yet proven
    Playing,            // proven
    Waiting,            // the first output never played
    WaitingAfterLoss,   // an output played and was lost, and that was said
    StartingAfterLoss,  // a new output after a loss, not yet proven
    Silenced,
};

OutputLifecycle Reach(From from) {
    const OutputLifecycle closed(kTimes);
    const std::vector<OutputEvent> to_playing = {Event(Kind::OpenDeferred), Event(Kind::Adopted),
                                                 Played(kProvenNs)};
    std::vector<OutputEvent> after_loss = to_playing;
    after_loss.push_back(Event(Kind::Failed));
    switch (from) {
        case From::Closed:
            return closed;
        case From::Opening:
            return Drive(closed, {Event(Kind::OpenDeferred)});
        case From::Starting:
            return Drive(closed, {Event(Kind::OpenDeferred), Event(Kind::Adopted)});
        case From::Playing:
            return Drive(closed, to_playing);
        case From::Waiting:
            return Drive(closed, {Event(Kind::OpenFailed)});
        case From::WaitingAfterLoss:
            return Drive(closed, after_loss);
        case From::StartingAfterLoss:
            after_loss.push_back(Event(Kind::Adopted));
            return Drive(closed, after_loss);
        case From::Silenced:
            return Drive(closed, {Event(Kind::OpenFailed), Event(Kind::SilencedWhileWaiting)});
    }
    return closed;
}

const char* Name(From from) {
    switch (from) {
        case From::Closed:
            return "Closed";
        case From::Opening:
            return "Opening";
        case From::Starting:
            return "Starting";
        case From::Playing:
            return "Playing";
        case From::Waiting:
            return "Waiting";
        case From::WaitingAfterLoss:
            return "WaitingAfterLoss";
        case From::StartingAfterLoss:
            return "StartingAfterLoss";
        case From::Silenced:
            return "Silenced";
    }
    return "?";
}

struct Row {
    From from;
    OutputEvent event;
    State to;
    OutputSay say;
    OutputAction action;
    bool ignored;
};

OutputEvent Resting(bool resting) {
    OutputEvent event = Event(Kind::SoundStarts);
    event.resting = resting;
    return event;
}

constexpr auto kNothing = OutputSay::Nothing;
constexpr auto kNone = OutputAction::None;

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        // Closed: only Open()'s decisions, and the stream it opened itself.
        {From::Closed, Event(Kind::OpenDeferred), State::Opening, kNothing, kNone, false},
        {From::Closed, Event(Kind::OpenFailed), State::Waiting, kNothing, kNone, false},
        {From::Closed, Event(Kind::Adopted), State::Starting, kNothing, kNone, false},
        {From::Closed, Event(Kind::Failed), State::Closed, kNothing, kNone, true},
        {From::Closed, Event(Kind::BackgroundOpenFailed), State::Closed, kNothing, kNone, true},
        {From::Closed, Event(Kind::LookFailed), State::Closed, kNothing, kNone, true},
        // Opening: the background open ends one way or the other; writes queue meanwhile.
        {From::Opening, Event(Kind::Adopted), State::Starting, kNothing, kNone, false},
        {From::Opening, Event(Kind::BackgroundOpenFailed), State::Waiting, OutputSay::Unavailable, kNone,
         false},
        {From::Opening, Resting(false), State::Opening, kNothing, kNone, true},
        {From::Opening, Event(Kind::OpenDeferred), State::Opening, kNothing, kNone, true},
        {From::Opening, Event(Kind::Failed), State::Opening, kNothing, kNone, true},
        {From::Opening, Played(kProvenNs), State::Opening, kNothing, kNone, true},
        {From::Opening, Event(Kind::SilencedWhileWaiting), State::Opening, kNothing, kNone, true},
        // Starting: proven once it has played long enough; a failure before that is no loss.
        {From::Starting, Played(-1), State::Starting, kNothing, kNone, false},
        {From::Starting, Played(kProvenNs - 1), State::Starting, kNothing, kNone, false},
        {From::Starting, Played(kProvenNs), State::Playing, kNothing, kNone, false},
        {From::Starting, Event(Kind::Failed), State::Waiting, OutputSay::Unavailable, kNone, false},
        {From::Starting, Event(Kind::Woken), State::Starting, kNothing, kNone, false},
        {From::Starting, Event(Kind::ReopenFailed), State::Waiting, kNothing, kNone, false},
        {From::Starting, Event(Kind::Adopted), State::Starting, kNothing, kNone, false},
        {From::Starting, Resting(true), State::Starting, kNothing, OutputAction::Reopen, false},
        {From::Starting, Resting(false), State::Starting, kNothing, kNone, true},
        {From::Starting, Event(Kind::LookFailed), State::Starting, kNothing, kNone, true},
        {From::Starting, Event(Kind::SilencedWhileWaiting), State::Starting, kNothing, kNone, true},
        {From::Starting, Event(Kind::BackgroundOpenFailed), State::Starting, kNothing, kNone, true},
        {From::Starting, Event(Kind::OpenFailed), State::Starting, kNothing, kNone, true},
        // Playing: a failure is a loss, said.
        {From::Playing, Event(Kind::Failed), State::Waiting, OutputSay::Lost, kNone, false},
        {From::Playing, Played(kProvenNs * 5), State::Playing, kNothing, kNone, false},
        {From::Playing, Event(Kind::Woken), State::Playing, kNothing, kNone, false},
        {From::Playing, Resting(true), State::Playing, kNothing, OutputAction::Reopen, false},
        {From::Playing, Resting(false), State::Playing, kNothing, kNone, true},
        {From::Playing, Event(Kind::ReopenFailed), State::Waiting, kNothing, kNone, false},
        {From::Playing, Event(Kind::Adopted), State::Starting, kNothing, kNone, false},
        {From::Playing, Event(Kind::LookFailed), State::Playing, kNothing, kNone, true},
        {From::Playing, Event(Kind::OpenDeferred), State::Playing, kNothing, kNone, true},
        // Waiting: the watcher's looks; a stop signal leaves the speaker silenced.
        {From::Waiting, Event(Kind::Adopted), State::Starting, kNothing, kNone, false},
        {From::Waiting, Event(Kind::LookFailed), State::Waiting, kNothing, kNone, false},
        {From::Waiting, Event(Kind::SilencedWhileWaiting), State::Silenced, kNothing, kNone, false},
        {From::Waiting, Resting(false), State::Waiting, kNothing, kNone, true},
        {From::Waiting, Resting(true), State::Waiting, kNothing, kNone, true},
        {From::Waiting, Event(Kind::Failed), State::Waiting, kNothing, kNone, true},
        {From::Waiting, Played(kProvenNs), State::Waiting, kNothing, kNone, true},
        {From::Waiting, Event(Kind::Woken), State::Waiting, kNothing, kNone, true},
        {From::Waiting, Event(Kind::ReopenFailed), State::Waiting, kNothing, kNone, true},
        {From::Waiting, Event(Kind::BackgroundOpenFailed), State::Waiting, kNothing, kNone, true},
        // After a loss: a new stream that fails before it plays is the same loss, not said again.
        {From::WaitingAfterLoss, Event(Kind::Adopted), State::Starting, kNothing, kNone, false},
        {From::StartingAfterLoss, Event(Kind::Failed), State::Waiting, kNothing, kNone, false},
        {From::StartingAfterLoss, Played(kProvenNs), State::Playing, kNothing, kNone, false},
        // Silenced: the next sound looks for a server at once; nothing else moves it.
        {From::Silenced, Resting(false), State::Waiting, kNothing, OutputAction::LookNow, false},
        {From::Silenced, Event(Kind::Adopted), State::Silenced, kNothing, kNone, true},
        {From::Silenced, Event(Kind::LookFailed), State::Silenced, kNothing, kNone, true},
        {From::Silenced, Event(Kind::SilencedWhileWaiting), State::Silenced, kNothing, kNone, true},
        {From::Silenced, Event(Kind::Failed), State::Silenced, kNothing, kNone, true},
        {From::Silenced, Played(kProvenNs), State::Silenced, kNothing, kNone, true},
    };
    return rows;
}

TEST(OutputLifecycle, EveryStateAgainstTheEventsThatReachIt) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(std::string(Name(row.from)) + " + " + ToString(row.event.kind));
        const OutputLifecycle before = Reach(row.from);
        const OutputStep step = Step(before, row.event);
        EXPECT_EQ(ToString(step.next.state()), std::string(ToString(row.to)));
        EXPECT_EQ(step.say, row.say);
        EXPECT_EQ(step.action, row.action);
        EXPECT_EQ(step.ignored, row.ignored);
        if (row.ignored) {
            // An ignored event changes nothing at all.
            EXPECT_EQ(step.next.woken(), before.woken());
            EXPECT_EQ(step.next.everProven(), before.everProven());
            EXPECT_EQ(step.next.lost(), before.lost());
            EXPECT_EQ(step.next.unavailableSaid(), before.unavailableSaid());
            EXPECT_EQ(step.next.nextTryNs(), before.nextTryNs());
        }
    }
}

// Every pair of a state and an event is answered, and no answer leaves the states the device knows.
TEST(OutputLifecycle, EveryPairHasAnAnswer) {
    const std::vector<From> froms = {
        From::Closed,  From::Opening,          From::Starting,          From::Playing,
        From::Waiting, From::WaitingAfterLoss, From::StartingAfterLoss, From::Silenced};
    const std::vector<Kind> kinds = {
        Kind::OpenDeferred, Kind::OpenFailed,           Kind::Adopted,    Kind::BackgroundOpenFailed,
        Kind::LookFailed,   Kind::ReopenFailed,         Kind::Woken,      Kind::CalledBack,
        Kind::Failed,       Kind::SilencedWhileWaiting, Kind::SoundStarts};
    for (const From from : froms) {
        for (const Kind kind : kinds) {
            SCOPED_TRACE(std::string(Name(from)) + " + " + ToString(kind));
            const OutputLifecycle before = Reach(from);
            const OutputStep step = Step(before, Event(kind));
            EXPECT_NE(std::string(ToString(step.next.state())), "?");
            if (step.ignored) {
                EXPECT_EQ(step.next.state(), before.state());
                EXPECT_EQ(step.say, OutputSay::Nothing);
                EXPECT_EQ(step.action, OutputAction::None);
            }
            // An output is in use exactly in the states that have one.
            EXPECT_EQ(step.next.hasOutput(),
                      step.next.state() == State::Starting || step.next.state() == State::Playing);
        }
    }
}

// The first output's failure is said once, however often an output fails before one has played, and
// the words are kept for --speaker=list.
TEST(OutputLifecycle, UnavailableIsSaidOnceWithItsReason) {
    OutputLifecycle machine = Reach(From::Opening);
    OutputEvent failed = Event(Kind::BackgroundOpenFailed);
    failed.problem = "no sound server is running";
    OutputStep step = Step(machine, failed);
    EXPECT_EQ(step.say, OutputSay::Unavailable);
    EXPECT_TRUE(step.next.unavailableSaid());
    EXPECT_EQ(step.next.problem(), "no sound server is running");
    machine = Drive(step.next, {Event(Kind::Adopted)});
    OutputEvent again = Event(Kind::Failed);
    again.problem = "another reason";
    step = Step(machine, again);
    EXPECT_EQ(step.say, OutputSay::Nothing);
    EXPECT_EQ(step.next.problem(), "no sound server is running");
    EXPECT_FALSE(step.next.lost());
    // Open()'s own failure is its caller's to say, and counts as said.
    step = Step(OutputLifecycle(kTimes), Event(Kind::OpenFailed));
    EXPECT_EQ(step.say, OutputSay::Nothing);
    EXPECT_TRUE(step.next.unavailableSaid());
    EXPECT_EQ(step.next.problem(), "the reason");
}

// A loss is said once; an output that plays again makes the next failure a loss of its own.
TEST(OutputLifecycle, EachLossIsSaidOnce) {
    OutputLifecycle machine = Reach(From::Playing);
    OutputStep step = Step(machine, Event(Kind::Failed));
    EXPECT_EQ(step.say, OutputSay::Lost);
    EXPECT_TRUE(step.next.lost());
    machine = Drive(step.next, {Event(Kind::Adopted)});
    step = Step(machine, Event(Kind::Failed));
    EXPECT_EQ(step.say, OutputSay::Nothing) << "failed again before it played: the same loss";
    machine = Drive(step.next, {Event(Kind::Adopted), Played(kProvenNs)});
    step = Step(machine, Event(Kind::Failed));
    EXPECT_EQ(step.say, OutputSay::Lost);
}

// A blind output that fails before it is proven doubles the wait up to 16 times the usual one; a
// proven output, or one a server's socket vouched for, is retried after the usual wait.
TEST(OutputLifecycle, BlindFailuresBackOffUntilAnOutputPlays) {
    OutputLifecycle machine = Reach(From::Starting);
    const std::vector<std::int64_t> waits = {1, 2, 4, 8, 16, 16, 16};
    std::int64_t now = 10'000;
    for (const std::int64_t times : waits) {
        OutputEvent failed = Event(Kind::Failed, now);
        failed.blind = true;
        machine = Drive(machine, {failed});
        EXPECT_EQ(machine.nextTryNs(), now + times * kEveryNs);
        machine = Drive(machine, {Event(Kind::Adopted, now)});
        now += 100'000;
    }
    // Not blind: the usual wait, and the blind wait stays where it was.
    machine = Drive(machine, {Event(Kind::Failed, now)});
    EXPECT_EQ(machine.nextTryNs(), now + kEveryNs);
    // Proven: a blind failure is a loss, retried after the usual wait, and the back-off starts over.
    machine = Drive(machine, {Event(Kind::Adopted, now), Played(kProvenNs, now)});
    OutputEvent failed = Event(Kind::Failed, now);
    failed.blind = true;
    machine = Drive(machine, {failed});
    EXPECT_EQ(machine.nextTryNs(), now + kEveryNs);
    machine = Drive(machine, {Event(Kind::Adopted, now), failed});
    EXPECT_EQ(machine.nextTryNs(), now + kEveryNs) << "the back-off starts again from the usual wait";
}

// The watcher's sleep: until the next look while waiting, a look now and then at an output that
// plays, and none at all for a resting output or with nothing to look for.
TEST(OutputLifecycle, WatcherWaits) {
    const OutputLifecycle waiting = Drive(OutputLifecycle(kTimes), {Event(Kind::OpenFailed, 1000)});
    EXPECT_EQ(waiting.watchWaitNs(1000, false), kEveryNs);
    EXPECT_EQ(waiting.watchWaitNs(1000 + kEveryNs + 5, false), 0);
    EXPECT_FALSE(waiting.lookDue(1000 + kEveryNs - 1));
    EXPECT_TRUE(waiting.lookDue(1000 + kEveryNs));
    const OutputLifecycle playing = Reach(From::Playing);
    EXPECT_EQ(playing.watchWaitNs(5000, true), kLookNs);
    EXPECT_EQ(playing.watchWaitNs(5000, false), -1);
    EXPECT_FALSE(playing.lookDue(1'000'000));
    EXPECT_EQ(Reach(From::Silenced).watchWaitNs(5000, false), -1);
    EXPECT_EQ(Reach(From::Opening).watchWaitNs(5000, true), -1);
    // The next sound after a silenced wait looks at once.
    const OutputLifecycle looking = Drive(Reach(From::Silenced), {Event(Kind::SoundStarts, 7000)});
    EXPECT_TRUE(looking.lookDue(7000));
    EXPECT_EQ(looking.watchWaitNs(7000, false), 0);
}

// A woken output is not held to a new stream's first-cycle limit until it calls back; a new stream
// is never taken for a woken one.
TEST(OutputLifecycle, WokenLastsUntilTheNextCallback) {
    OutputLifecycle machine = Drive(Reach(From::Playing), {Event(Kind::Woken)});
    EXPECT_TRUE(machine.woken());
    EXPECT_EQ(machine.state(), State::Playing);
    EXPECT_FALSE(Drive(machine, {Played(kProvenNs)}).woken());
    EXPECT_FALSE(Drive(machine, {Event(Kind::Adopted)}).woken());
    // Woken before it was proven: proven later, from the woken stream's own first callback.
    machine = Drive(Reach(From::Starting), {Event(Kind::Woken), Played(kProvenNs - 1)});
    EXPECT_EQ(machine.state(), State::Starting);
    EXPECT_FALSE(machine.woken());
    EXPECT_EQ(Drive(machine, {Played(kProvenNs)}).state(), State::Playing);
}

}  // namespace
}  // namespace humtone::ports
