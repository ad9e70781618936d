// Counter 2 of the 8254 and port 0x61 against the datasheet's timing.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "platform/audio/pit8254.h"
#include "platform/audio/speaker_edges.h"

namespace humtone::audio {
namespace {

struct Edge {
    Tick tick;
    bool level;
    friend bool operator==(const Edge&, const Edge&) = default;
    friend void PrintTo(const Edge& e, std::ostream* os) { *os << (e.level ? "up@" : "down@") << e.tick; }
};

class Pit : public ::testing::Test {
  protected:
    void control(std::uint8_t word, Tick t) { pit.write(0x43, word, t); }
    void count16(std::uint32_t n, Tick t) {
        pit.write(0x42, static_cast<std::uint8_t>(n & 0xff), t);
        pit.write(0x42, static_cast<std::uint8_t>((n >> 8) & 0xff), t);
    }
    void port61(std::uint8_t v, Tick t) { pit.write(0x61, v, t); }

    // Every change of OUT2 up to `until`, found only through nextEvent() as a renderer would.
    std::vector<Edge> outEdges(Tick until) {
        std::vector<Edge> edges;
        bool level = pit.out2();
        while (auto next = pit.nextEvent()) {
            if (*next > until) break;
            pit.advance(*next);
            if (pit.out2() != level) edges.push_back({*next, level = pit.out2()});
        }
        pit.advance(until);
        return edges;
    }

    Pit8254Speaker pit;
};

// Mode 3 from the engine's sequence: 0xb6, low byte, high byte, then both gate bits at tick 100.
// The count loads on the edge after the gate opens; OUT is high for (N + 1) / 2 edges and low for
// (N - 1) / 2 (N / 2 each for even N), so the period is exactly N.
TEST_F(Pit, SquareWaveHalfCyclesForEvenAndOddCounts) {
    struct Case {
        std::uint32_t written;
        Tick high, low;
    };
    for (const Case c : {Case{1000, 500, 500}, Case{1193, 597, 596}, Case{3, 2, 1}, Case{0, 32768, 32768},
                         Case{65535, 32768, 32767}}) {
        SCOPED_TRACE(c.written);
        pit = Pit8254Speaker{};
        control(0xb6, 100);
        count16(c.written, 100);
        port61(0x03, 100);
        ASSERT_TRUE(pit.speaker());
        const auto edges = outEdges(100 + 1 + 4 * (c.high + c.low));
        ASSERT_GE(edges.size(), 6u);
        EXPECT_EQ(edges[0], (Edge{101 + c.high, false}));
        for (std::size_t i = 1; i < edges.size(); ++i) {
            EXPECT_EQ(edges[i].tick - edges[i - 1].tick, edges[i].level ? c.low : c.high) << "edge " << i;
        }
        EXPECT_EQ(*pit.wavePeriod(), c.high + c.low);
    }
}

// A count written without a control word, while mode 3 runs, waits for the end of the current
// half-cycle; a control word instead restarts the wave at once.
TEST_F(Pit, SquareWaveNewCountAtEndOfHalfCycle) {
    control(0xb6, 0);
    count16(1000, 0);
    port61(0x03, 0);  // loads at 1, falls at 501, rises at 1001
    pit.advance(700);
    count16(100, 700);
    EXPECT_EQ(outEdges(1155), (std::vector<Edge>{{1001, true}, {1051, false}, {1101, true}, {1151, false}}));

    control(0xb6, 1160);  // OUT goes high at once and the new count loads at the next edge
    EXPECT_TRUE(pit.out2());
    count16(10, 1160);
    EXPECT_EQ(outEdges(1175), (std::vector<Edge>{{1166, false}, {1171, true}}));
}

// Gate low in mode 3 sets OUT high at once and holds the count; raising it reloads on the next edge
// and starts a full high half-cycle. Port 0x61 reads back bits 0-3 and OUT2 in bit 5.
TEST_F(Pit, GateStopsAndRestartsSquareWave) {
    control(0xb6, 0);
    count16(1000, 0);
    port61(0x0f, 0);
    pit.advance(600);
    EXPECT_FALSE(pit.out2());
    EXPECT_EQ(pit.read(0x61, 600), 0x0f);
    port61(0x0c, 600);  // SpeakerOff keeps bits 2 and 3
    EXPECT_TRUE(pit.out2());
    EXPECT_FALSE(pit.speaker());
    EXPECT_EQ(pit.read(0x61, 600), 0x2c);
    EXPECT_EQ(outEdges(5000), std::vector<Edge>{});
    port61(0x03, 5000);
    EXPECT_EQ(outEdges(6600), (std::vector<Edge>{{5501, false}, {6001, true}, {6501, false}}));

    // Bit 1 alone gates the sound, not the counter.
    port61(0x01, 6600);
    EXPECT_FALSE(pit.speaker());
    EXPECT_EQ(outEdges(7001).back(), (Edge{7001, true}));
}

// Mode 0: OUT low from the control word, high N + 1 edges after the count is written; gate low
// pauses the count; the first byte of a new two-byte count stops it and sets OUT low at once.
TEST_F(Pit, InterruptOnTerminalCount) {
    port61(0x03, 0);
    control(0xb0, 10);
    EXPECT_FALSE(pit.out2());
    count16(100, 10);
    EXPECT_EQ(outEdges(500), (std::vector<Edge>{{111, true}}));

    count16(100, 500);
    port61(0x02, 550);  // 50 edges counted (load at 501, 502..550 count 49), hold 1000 edges
    port61(0x03, 1550);
    EXPECT_FALSE(pit.out2());
    EXPECT_EQ(outEdges(2000), (std::vector<Edge>{{1601, true}}));

    control(0xb0, 2000);
    count16(0, 2000);  // 0 counts 65536
    EXPECT_EQ(outEdges(70000), (std::vector<Edge>{{2000 + 65537, true}}));
}

// Mode 2 pulses OUT low for one edge every N edges; a gate rising edge retriggers it. Mode 1 and
// mode 5 wait for a gate trigger; mode 4 strobes once, N + 1 edges after the count.
TEST_F(Pit, OtherModes) {
    control(0xb4, 0);  // mode 2
    count16(5, 0);
    port61(0x03, 0);
    EXPECT_EQ(outEdges(12), (std::vector<Edge>{{5, false}, {6, true}, {10, false}, {11, true}}));
    port61(0x02, 12);
    port61(0x03, 13);  // retrigger: load at 14, low at 18
    EXPECT_EQ(outEdges(19), (std::vector<Edge>{{18, false}, {19, true}}));

    control(0xb2, 100);  // mode 1: one-shot of N edges after each trigger
    EXPECT_TRUE(pit.out2());
    count16(7, 100);
    EXPECT_EQ(outEdges(150), std::vector<Edge>{});  // gate is already high: no trigger yet
    port61(0x02, 150);
    port61(0x03, 160);
    EXPECT_EQ(outEdges(200), (std::vector<Edge>{{161, false}, {168, true}}));

    control(0xb8, 300);  // mode 4
    count16(4, 300);
    EXPECT_EQ(outEdges(400), (std::vector<Edge>{{305, false}, {306, true}}));

    control(0xba, 400);  // mode 5
    count16(4, 400);
    EXPECT_EQ(outEdges(450), std::vector<Edge>{});
    port61(0x02, 450);
    port61(0x03, 451);
    EXPECT_EQ(outEdges(500), (std::vector<Edge>{{456, false}, {457, true}}));
}

// Reads: the latch command freezes the count until both bytes are read; read-back returns the
// status first; BCD counts in decimal and 0 means 10000.
TEST_F(Pit, LatchReadBackAndBcd) {
    port61(0x01, 0);
    control(0xb4, 0);
    count16(1000, 0);    // mode 2: loads at 1
    control(0x80, 101);  // latch counter 2: 1000 - 100
    pit.advance(300);
    control(0x80, 300);  // ignored: the first latch is still unread
    EXPECT_EQ(pit.read(0x42, 300), 900 & 0xff);
    EXPECT_EQ(pit.read(0x42, 400), 900 >> 8);
    const int live_low = pit.read(0x42, 401);  // unlatched: the live count
    EXPECT_EQ(live_low | pit.read(0x42, 401) << 8, 1000 - 400);
    control(0xc8, 401);  // read-back of counter 2: count and status
    EXPECT_EQ(pit.read(0x42, 401), kStatusOut | 0x34);
    EXPECT_EQ(pit.read(0x42, 401), 600 & 0xff);
    EXPECT_EQ(pit.read(0x43, 401), kFloatingBus);

    control(0xb1, 500);  // mode 0, BCD
    count16(0, 500);
    EXPECT_EQ(outEdges(20000), (std::vector<Edge>{{500 + 10001, true}}));
    control(0xb1, 20000);
    count16(0x1234, 20000);
    pit.advance(20001 + 4);
    EXPECT_EQ(pit.read(0x42, 20005), 0x30);
    EXPECT_EQ(pit.read(0x42, 20005), 0x12);
}

// Jumping an hour ahead in one call gives the same phase as walking from event to event.
TEST_F(Pit, LongJumpsKeepThePhase) {
    Pit8254Speaker walked;
    for (Pit8254Speaker* p : {&pit, &walked}) {
        p->write(0x43, 0xb6, 0);
        p->write(0x42, 0xa9, 0);
        p->write(0x42, 0x04, 0);
        p->write(0x61, 0x03, 0);
    }
    const Tick hour = kPitInputClockHz * 3600;
    pit.advance(hour);
    while (*walked.nextEvent() <= hour) walked.advance(*walked.nextEvent());
    walked.advance(hour);
    EXPECT_EQ(pit.out2(), walked.out2());
    EXPECT_EQ(pit.nextEvent(), walked.nextEvent());
    // 1193 edges per period: the next change after an hour lies where the period says.
    const Tick into_period = (hour - 1) % 1193;
    EXPECT_EQ(*pit.nextEvent(), hour - into_period + (into_period < 597 ? 597 : 1193));
}

// A renderer steps the model from event to event, and through a tone by whole half-cycles; whatever
// the port writes, the counter stands where a model clocked one edge at a time does, at every write.
TEST(PitStepping, HalfCycleStepsMatchEdgeByEdge) {
    std::mt19937 random(20261214);
    int edges = 0;
    for (int program = 0; program < 40; ++program) {
        Pit8254Speaker stepped, clocked;
        Tick now = 0;
        for (int write = 0; write < 30; ++write) {
            const Tick at = now + std::uniform_int_distribution<Tick>(0, 20000)(random);
            StepSpeakerTo(stepped, at, 48000, [&](Tick) { ++edges; });
            while (clocked.now() < at) clocked.advance(clocked.now() + 1);
            ASSERT_EQ(stepped.out2(), clocked.out2()) << "program " << program << ", write " << write;
            ASSERT_EQ(stepped.nextEvent(), clocked.nextEvent())
                << "program " << program << ", write " << write;
            // Modes 2 and 3 most of the time, a count changed mid-wave, the gate and the speaker bit
            // switched.
            std::uint16_t port = 0x42;
            std::uint8_t value = 0;
            switch (std::uniform_int_distribution(0, 5)(random)) {
                case 0:
                    port = 0x43;
                    value = std::uniform_int_distribution(0, 3)(random) == 0 ? 0xb2 : 0xb6;
                    break;
                case 1:
                    port = 0x61;
                    value = static_cast<std::uint8_t>(std::uniform_int_distribution(0, 3)(random));
                    break;
                default:
                    // Half of them small, so that a count's high byte keeps the tone audible.
                    value = static_cast<std::uint8_t>(std::uniform_int_distribution(0, 1)(random) != 0
                                                          ? std::uniform_int_distribution(1, 255)(random)
                                                          : std::uniform_int_distribution(0, 2)(random));
                    break;
            }
            for (Pit8254Speaker* pit : {&stepped, &clocked}) pit->write(port, value, at);
            now = at;
        }
    }
    // The programs do make tones that the stepping follows edge by edge.
    EXPECT_GT(edges, 2000);
}

// Port 0x61's named view: the speaker's two bits, and every other bit passed through as it was.
TEST(SystemControlPortView, NamesTheSpeakerBitsAndKeepsTheOthers) {
    struct Case {
        std::uint8_t value;
        bool gate2, data, on, clear;
        std::uint8_t turned_on, turned_off, read_with_out2;
    };
    const Case cases[] = {
        {0x00, false, false, false, true, 0x03, 0x00, 0x20},
        {0x01, true, false, false, false, 0x03, 0x00, 0x21},
        {0x02, false, true, false, false, 0x03, 0x00, 0x22},
        {0x03, true, true, true, false, 0x03, 0x00, 0x23},
        {0xFC, false, false, false, true, 0xFF, 0xFC, 0x2C},
        {0xB7, true, true, true, false, 0xB7, 0xB4, 0x27},
    };
    for (const Case& c : cases) {
        const SystemControlPort port(c.value);
        EXPECT_EQ(port.value(), c.value);
        EXPECT_EQ(port.gate2(), c.gate2) << int{c.value};
        EXPECT_EQ(port.speakerData(), c.data) << int{c.value};
        EXPECT_EQ(port.speakerOn(), c.on) << int{c.value};
        EXPECT_EQ(port.speakerBitsClear(), c.clear) << int{c.value};
        EXPECT_EQ(port.withSpeakerOn().value(), c.turned_on) << int{c.value};
        EXPECT_EQ(port.withSpeakerOff().value(), c.turned_off) << int{c.value};
        EXPECT_EQ(port.readBack(true), c.read_with_out2) << int{c.value};
        EXPECT_EQ(port.readBack(false), c.read_with_out2 & ~kPort61Out2Bit) << int{c.value};
    }
}

}  // namespace
}  // namespace humtone::audio
