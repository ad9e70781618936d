// The kernel speaker device against a stand-in node: a regular file collects the input_event records
// it writes, so each test reads back exactly what the pcspkr driver would have been told.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/module1.h"
#include "platform/audio/pit8254.h"
#include "platform/ports/memory_port_device.h"
#include "platform/ports/pcspkr_port_device.h"
#include "platform/ports/pit_counter2_latch.h"
#include "platform/ports/port_io.h"
#include "platform/ports/speaker_lock.h"
#include "platform/speaker_choice/speaker_choice.h"
#include "support/fixtures.h"

namespace humtone {
namespace {

using ports::KernelCountForHz;
using ports::KernelToneForCount;
using ports::PcspkrPortDevice;

class PcspkrDevice : public ::testing::Test {
  protected:
    PcspkrDevice() {
        testing::ResetEngineState();
        std::ofstream(node_.toStdString());  // an empty regular file stands in for the event node
        auto opened = PcspkrPortDevice::Open(node_.toStdString(), PcspkrPortDevice::Check::None);
        EXPECT_TRUE(opened.problem.empty()) << opened.problem;
        device_ = opened.device.get();
        device_->setNoteSink([this](const std::string& text) { notes_.push_back(text); });
        installed_ = std::make_unique<ports::ScopedPortDevice>(std::move(opened.device));
    }
    ~PcspkrDevice() override { testing::ResetEngineState(); }

    std::string written() const {
        std::ifstream file(node_.toStdString(), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    // From here on, tones() shows only what comes next.
    void mark() { mark_ = written().size(); }

    // The SND_TONE values written since the mark; any other record fails the test.
    std::vector<int> tones() const {
        const std::string bytes = written();
        EXPECT_EQ(bytes.size() % sizeof(input_event), 0u) << "partial record";
        std::vector<int> values;
        for (std::size_t at = mark_; at + sizeof(input_event) <= bytes.size(); at += sizeof(input_event)) {
            input_event event;
            std::copy_n(bytes.data() + at, sizeof event, reinterpret_cast<char*>(&event));
            EXPECT_EQ(event.type, EV_SND);
            EXPECT_EQ(event.code, SND_TONE);
            values.push_back(event.value);
        }
        return values;
    }

    static void play(double frequency_hz) {
        ASSERT_EQ(Module1::PlayTone(frequency_hz, 0), Module1::ToneResult::Played);
    }
    static void out(int port, int value) {
        ports::vbOut(static_cast<std::int16_t>(port), static_cast<std::int16_t>(value));
    }

    QTemporaryDir dir_;
    QString node_ = dir_.filePath(QStringLiteral("event-spkr"));
    PcspkrPortDevice* device_ = nullptr;
    std::vector<std::string> notes_;
    std::size_t mark_ = 0;
    std::unique_ptr<ports::ScopedPortDevice> installed_;
};

TEST_F(PcspkrDevice, EngineTonesBecomeTheFrequencyThatGivesTheirDivisor) {
    struct Case {
        double frequency_hz;
        int divisor;  // what the engine writes (1193280 / Hz, rounded)
        int sent_hz;  // the SND_TONE value
        int kernel_count;
    };
    const Case cases[] = {
        {1000, 1193, 1000, 1193},  // 1193182 / 1000 truncates back to 1193
        {128, 9322, 128, 9321},    // no frequency gives 9322: 127 Hz -> 9395, 128 Hz -> 9321
        {37, 32251, 37, 32248},    // 36 Hz -> 33143, 37 Hz -> 32248
        {2000, 597, 1998, 597},    // 1999 Hz would give 596
        {32000, 37, 32248, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency_hz);
        mark();
        notes_.clear();
        play(c.frequency_hz);
        Module1::SpeakerOff();
        EXPECT_EQ(tones(), (std::vector<int>{c.sent_hz, 0}));
        EXPECT_EQ(static_cast<int>(KernelCountForHz(c.sent_hz)), c.kernel_count);
        // A count the driver cannot load is told, with both counts and the frequency sent.
        if (c.kernel_count == c.divisor) {
            EXPECT_TRUE(notes_.empty());
        } else {
            ASSERT_EQ(notes_.size(), 1u);
            EXPECT_NE(notes_[0].find("count " + std::to_string(c.divisor)), std::string::npos) << notes_[0];
            EXPECT_NE(
                notes_[0].find(std::to_string(c.sent_hz) + " Hz, count " + std::to_string(c.kernel_count)),
                std::string::npos)
                << notes_[0];
        }
    }
}

TEST_F(PcspkrDevice, ReTuneWhileSoundingSendsOnlyTheNewTone) {
    play(1000);
    play(440);  // 2712 -> 439 Hz (count 2717) or 440 Hz (2711): 440 is nearer
    play(440);  // the same count again is sent again: the program asked for it
    Module1::SpeakerOff();
    Module1::SpeakerOff();  // the gate is already shut: nothing more to say
    EXPECT_EQ(tones(), (std::vector<int>{1000, 440, 440, 0}));
}

TEST_F(PcspkrDevice, OnlyBothGateBitsTogetherSound) {
    out(0x43, 0xb6);
    out(0x42, 0xa9);
    EXPECT_TRUE(tones().empty()) << "half a count is no count";
    out(0x42, 0x04);
    EXPECT_TRUE(tones().empty()) << "a count alone does not open the gate";
    out(0x61, 0x01);  // gate without speaker data
    out(0x61, 0x02);  // speaker data without gate
    EXPECT_TRUE(tones().empty());
    out(0x61, 0x33);  // other bits ride along
    out(0x61, 0x03);
    EXPECT_EQ(tones(), (std::vector<int>{1000}));
    out(0x61, 0x01);
    EXPECT_EQ(tones(), (std::vector<int>{1000, 0}));
    EXPECT_EQ(ports::vbInp(0x61), 0x01) << "ports read back what was written";
}

TEST_F(PcspkrDevice, GateOpenedBeforeAnyCountWaitsForOne) {
    out(0x61, 0x03);
    EXPECT_TRUE(tones().empty());
    out(0x43, 0xb6);
    out(0x42, 0x00);
    out(0x42, 0x10);  // 4096 -> 291 Hz (4100) or 292 Hz (4086)
    EXPECT_EQ(tones(), (std::vector<int>{291}));
}

TEST_F(PcspkrDevice, FollowsTheControlWordsAccessModes) {
    struct Case {
        std::vector<std::pair<int, int>> writes;  // to 0x43 / 0x42, with the gate open
        int sent_hz;
    };
    const Case cases[] = {
        {{{0x43, 0x96}, {0x42, 0xc8}}, 5965},                // low byte only: count 200
        {{{0x43, 0xa6}, {0x42, 0x10}}, 291},                 // high byte only: count 4096
        {{{0x43, 0xb7}, {0x42, 0x00}, {0x42, 0x10}}, 1193},  // BCD 1000
        {{{0x43, 0xb6}, {0x42, 0x00}, {0x42, 0x00}}, 21},    // 0 counts 65536: the lowest the driver plays
        {{{0x43, 0xb6}, {0x42, 0xa9}, {0x43, 0x36}, {0x43, 0x80}, {0x42, 0x04}}, 1000},  // counter 0, latch
    };
    out(0x61, 0x03);
    for (const Case& c : cases) {
        mark();
        for (const auto& [port, value] : c.writes) out(port, value);
        EXPECT_EQ(tones(), (std::vector<int>{c.sent_hz})) << c.sent_hz;
    }
}

TEST_F(PcspkrDevice, SignalSilencingIsOneZeroTone) {
    play(1000);
    ports::SilenceFromSignal();
    EXPECT_EQ(tones(), (std::vector<int>{1000, 0}));
}

TEST_F(PcspkrDevice, GoingAwayWhileSoundingLeavesSilence) {
    play(1000);
    installed_.reset();
    EXPECT_EQ(tones(), (std::vector<int>{1000, 0}));
}

TEST_F(PcspkrDevice, TraceInFrontShowsTheCountSentInstead) {
    const std::string trace_file = dir_.filePath(QStringLiteral("trace.txt")).toStdString();
    auto opened = PcspkrPortDevice::Open(node_.toStdString(), PcspkrPortDevice::Check::None);
    ASSERT_TRUE(opened.device);
    ports::OpenedSpeaker traced = ports::TraceInFrontOf(
        {std::move(opened.device), "pcspkr", {}, false, ports::DeviceKind::Pcspkr, {}}, trace_file);
    ASSERT_TRUE(traced.problem.empty()) << traced.problem;
    // The trace is in front of the kernel's driver, which still loads its own count.
    EXPECT_EQ(traced.kind, ports::DeviceKind::Pcspkr);
    EXPECT_FALSE(traced.chip_clock_hz);
    ports::ScopedPortDevice scope(std::move(traced.device));
    play(37);
    std::ifstream file(trace_file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[3].find("in 0x61"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("out 0x61 0x03"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[5], "# pcspkr: the driver cannot load count 32251; sending 37 Hz, count 32248");
}

// What is opened says what stands behind the ports and the clock its chip counts, whatever trace is
// put in front of it: --verbose reports the counts by it.
TEST(OpenedSpeakerKind, SaysWhatStandsBehindThePortsThroughATrace) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath(QStringLiteral("trace.txt")).toStdString();
    const auto emulated = [] {
        return ports::OpenedSpeaker{std::make_unique<ports::MemoryPortDevice>(),
                                    "emulated",
                                    {},
                                    false,
                                    ports::DeviceKind::Emulated,
                                    ports::kEmulatedChipClockHz};
    };
    struct Case {
        const char* what;
        ports::OpenedSpeaker opened;
        ports::DeviceKind kind;
        std::optional<double> clock_hz;
        bool fatal;
    };
    Case cases[] = {
        {"silent",
         ports::OpenSpeaker({ports::SpeakerKind::Silent, {}}),
         ports::DeviceKind::Silent,
         {},
         false},
        {"trace",
         ports::OpenSpeaker({ports::SpeakerKind::Trace, file}),
         ports::DeviceKind::Silent,
         {},
         false},
        {"trace to a folder",
         ports::OpenSpeaker({ports::SpeakerKind::Trace, dir.path().toStdString()}),
         ports::DeviceKind::Silent,
         {},
         true},
        {"emulated traced", ports::TraceInFrontOf(emulated(), file), ports::DeviceKind::Emulated,
         static_cast<double>(audio::kPitInputClockHz), false},
        {"emulated traced to standard error", ports::TraceInFrontOf(emulated(), ""),
         ports::DeviceKind::Emulated, static_cast<double>(audio::kPitInputClockHz), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.opened.kind, c.kind) << c.what;
        EXPECT_EQ(c.opened.chip_clock_hz, c.clock_hz) << c.what;
        EXPECT_EQ(c.opened.fatal, c.fatal) << c.what << ": " << c.opened.problem;
        EXPECT_TRUE(c.opened.device) << c.what;
    }
}

// A node that refuses writes: the tone is not taken as sounding, and the failure is said once.
TEST(PcspkrWrite, AFailedWriteIsReportedNotCountedAsSound) {
    auto opened = PcspkrPortDevice::Open("/dev/full", PcspkrPortDevice::Check::None);
    ASSERT_TRUE(opened.device) << opened.problem;
    std::vector<std::string> notes;
    opened.device->setNoteSink([&notes](const std::string& text) { notes.push_back(text); });
    PcspkrPortDevice& device = *opened.device;
    device.out(ports::kPitControl, 0xb6);
    device.out(ports::kPitCounter2, 0xa9);
    device.out(ports::kPitCounter2, 0x04);
    device.out(ports::kSystemControl, 0x03);  // a tone: the write fails
    device.out(ports::kSystemControl, 0x00);
    device.out(ports::kSystemControl, 0x03);  // fails again: not said twice
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0],
              "pcspkr: The PC speaker device /dev/full cannot be written (No space left on device).");
}

// Runs `hold` in a child process that keeps what it opened until killed; returns the child's pid
// once `hold` has returned there, or -1.
pid_t HoldInChild(const std::function<bool()>& hold) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        const char ok = hold() ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 'n';
    const bool told = ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    if (!told || ok != 'y') {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void EndChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// While one process sounds the speaker, another is told who has it; once that process is gone,
// however it ended, the speaker is free.
TEST(SpeakerLock, ASecondOwnerIsToldWhoHasTheSpeaker) {
    QTemporaryDir dir;
    const std::string node = dir.filePath(QStringLiteral("event-spkr")).toStdString();
    std::ofstream(node).flush();
    const std::string other_name = dir.filePath(QStringLiteral("same-node")).toStdString();
    ASSERT_EQ(::symlink(node.c_str(), other_name.c_str()), 0);

    const pid_t holder = HoldInChild([&node] {
        static auto held = PcspkrPortDevice::Open(node, PcspkrPortDevice::Check::None);
        return held.device != nullptr;
    });
    ASSERT_GT(holder, 0);
    for (const std::string& name : {node, other_name}) {
        const auto second = PcspkrPortDevice::Open(name, PcspkrPortDevice::Check::None);
        EXPECT_FALSE(second.device) << name;
        EXPECT_EQ(second.problem, "The PC speaker device " + name + " is in use by process " +
                                      std::to_string(holder) + "; one program at a time can sound it.");
    }
    EndChild(holder);
    EXPECT_TRUE(PcspkrPortDevice::Open(node, PcspkrPortDevice::Check::None).device);

    // A speaker without a file of its own is locked through a named lock file the same way.
    const std::string name = "humtone-test-" + std::to_string(::getpid()) + ".lock";
    const pid_t named_holder = HoldInChild([&name] {
        static ports::SpeakerLock lock;
        return ports::SpeakerLock::LockNamed(name, lock).held;
    });
    ASSERT_GT(named_holder, 0);
    ports::SpeakerLock lock;
    const auto busy = ports::SpeakerLock::LockNamed(name, lock);
    EXPECT_TRUE(busy.busy);
    EXPECT_EQ(busy.owner, named_holder);
    EndChild(named_holder);
    EXPECT_TRUE(ports::SpeakerLock::LockNamed(name, lock).held);
    for (const char* folder : {"/run/lock/", "/run/", "/tmp/"}) ::unlink((folder + name).c_str());
}

// Every count against an oracle built from the driver's own rule over every frequency it accepts.
// The latch that the frequency-following devices keep takes its count as the chip does: after the
// same writes, its count is the period of the chip model's square wave, however the count came.
TEST(Counter2Latch, TakesTheCountTheChipCountsWith) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> writes;  // a control word, then the bytes for port 0x42
        std::uint32_t count;
    };
    const Case cases[] = {
        {"binary, low then high", {0xb6, 0xa9, 0x04}, 1193},
        {"binary 0 is the full range", {0xb6, 0x00, 0x00}, 65536},
        {"BCD", {0xb7, 0x34, 0x12}, 1234},
        {"BCD 0 is the full range", {0xb7, 0x00, 0x00}, 10000},
        {"BCD nibbles above 9 count as digits", {0xb7, 0x0f, 0xf0}, 5015},
        {"low byte only", {0x96, 0x40}, 0x40},
        {"high byte only", {0xa6, 0x02}, 0x200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        audio::Pit8254Speaker pit;
        ports::PitCounter2Latch latch;
        audio::Tick tick = 0;
        pit.write(audio::kSystemControl, audio::kSpeakerBits, ++tick);
        pit.write(audio::kPitControl, c.writes[0], ++tick);
        latch.control(c.writes[0]);
        for (std::size_t i = 1; i < c.writes.size(); ++i) {
            pit.write(audio::kPitCounter2, c.writes[i], ++tick);
            latch.data(c.writes[i]);
        }
        // A latch command and a word for another counter change neither.
        for (const std::uint8_t other : {std::uint8_t{0x80}, std::uint8_t{0x36}}) {
            pit.write(audio::kPitControl, other, ++tick);
            latch.control(other);
        }
        pit.advance(tick + 2);
        ASSERT_TRUE(latch.count().has_value());
        EXPECT_EQ(*latch.count(), c.count);
        EXPECT_EQ(pit.wavePeriod(), latch.count());
    }
}

TEST(KernelTone, ExactWhenAnyFrequencyGivesTheCountElseNearest) {
    std::map<std::uint32_t, int> reachable;  // count -> lowest frequency giving it
    for (int hz = ports::kKernelToneMaxHz; hz >= ports::kKernelToneMinHz; --hz)
        reachable[KernelCountForHz(hz)] = hz;
    for (std::uint32_t count = 1; count <= 65536; ++count) {
        const auto tone = KernelToneForCount(count);
        ASSERT_EQ(KernelCountForHz(tone.freq_hz), tone.count) << count;
        auto above = reachable.lower_bound(count);
        std::uint32_t best = above == reachable.end() ? 0 : above->first;
        if (above != reachable.begin()) {
            const std::uint32_t below = std::prev(above)->first;
            if (above == reachable.end() || count - below < above->first - count) best = below;
        }
        const auto gap = [count](std::uint32_t c) { return c > count ? c - count : count - c; };
        ASSERT_EQ(gap(tone.count), gap(best)) << "count " << count << " sent " << tone.freq_hz << " Hz";
    }
    EXPECT_EQ(KernelToneForCount(0).freq_hz, 0);
}

TEST(PcspkrOpen, SaysWhyANodeCannotBeUsed) {
    QTemporaryDir dir;
    const std::string missing = dir.filePath(QStringLiteral("no-such-node")).toStdString();
    const auto absent = PcspkrPortDevice::Open(missing);
    EXPECT_FALSE(absent.device);
    EXPECT_NE(absent.problem.find(missing + " does not exist"), std::string::npos) << absent.problem;

    const std::string plain = dir.filePath(QStringLiteral("plain")).toStdString();
    std::ofstream(plain).put('x');
    const auto not_input = PcspkrPortDevice::Open(plain);
    EXPECT_FALSE(not_input.device);
    EXPECT_NE(not_input.problem.find("is not an input event device"), std::string::npos) << not_input.problem;

    // A FIFO named as the node is refused at once, read by someone or not.
    const std::string fifo = dir.filePath(QStringLiteral("fifo")).toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool with_reader : {false, true}) {
        const int reader = with_reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        std::promise<ports::PcspkrPortDevice::OpenResult> result;
        std::future<ports::PcspkrPortDevice::OpenResult> done = result.get_future();
        std::thread opener([&] { result.set_value(PcspkrPortDevice::Open(fifo)); });
        const bool in_time = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!in_time) ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));  // lets a stuck open end
        opener.join();
        EXPECT_TRUE(in_time) << "with_reader " << with_reader;
        const auto opened = done.get();
        EXPECT_FALSE(opened.device);
        EXPECT_FALSE(opened.problem.empty());
        if (reader >= 0) ::close(reader);
    }

    // Chosen by name, the same problem ends the command line (fatal) over a silent device.
    const auto chosen = ports::OpenSpeaker({ports::SpeakerKind::Pcspkr, plain});
    EXPECT_TRUE(chosen.fatal);
    EXPECT_EQ(chosen.name, "silent");
    EXPECT_EQ(chosen.problem, not_input.problem);
}

}  // namespace
}  // namespace humtone
