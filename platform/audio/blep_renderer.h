#pragma once
// Turns speaker level steps at exact fractional sample positions into 48 kHz PCM without aliasing.
//
// Each step is a band-limited step: the integral of a Kaiser-windowed sinc, kBlepTaps samples long,
// read from a table at the step's fractional position (linear interpolation between kBlepPhases
// phases). The step is centred kBlepDelaySamples after its position, so every step only touches
// samples at or after it and the renderer never has to look back. A DC blocker follows, as the
// coupling capacitor of a real speaker output would: the speaker's 0/1 levels become a wave around 0.
// The blocker leaves a held level (the speaker stopped high or low) decaying over a fifth of a second,
// and a stream cut during that decay clicks; so once the caller says the level now holds and the last
// step has rung out, what remains fades to exact silence along a raised cosine.
// render() and step() neither allocate nor lock; the table is built once, by the constructor.

#include <array>
#include <cstdint>

namespace humtone::audio {

inline constexpr int kOutputRateHz = 48000;
inline constexpr int kBlepTaps = 64;
inline constexpr int kBlepDelaySamples = kBlepTaps / 2;
inline constexpr int kBlepPhases = 512;
// Cut-off as a fraction of the sample rate, and the window's shape: flat (within 0.1 dB) to 19 kHz and
// more than 120 dB down from 24 kHz on, so harmonics above the Nyquist limit cannot fold back.
inline constexpr double kBlepCutoff = 0.44;
inline constexpr double kBlepKaiserBeta = 12.0;
inline constexpr double kDcBlockerHz = 5.0;
// Peak level of a speaker step in the output; a steady square wave swings half of it either side of 0.
inline constexpr float kSpeakerAmplitude = 0.5f;
// The fade of a held level: long enough that its largest sample-to-sample step stays below 0.1 % of
// full scale from any level a wave can leave behind (pi / 2 * 0.5 / 960 = 0.08 %).
inline constexpr int kRestFadeSamples = 960;

class BlepRenderer {
  public:
    BlepRenderer();

    // Index of the next sample render() produces.
    std::int64_t position() const { return next_; }
    // The speaker level (0 or 1) after every step given so far.
    double level() const { return final_level_; }
    // How far ahead of position() a step may lie.
    static constexpr int kMaxLead = 128;

    // A change of the speaker level by `height` at fractional sample `at`, which must lie below
    // position() + kMaxLead. A position before position() is moved to position(): those samples are gone.
    void step(double at, double height);

    // Writes the next `count` samples to out[0], out[stride], ...
    void render(float* out, int count, int stride);

    // The level holds until the next step(): once the steps so far have rung out, the output fades to
    // 0. A step during the fade takes over from the faded value, so nothing jumps.
    void hold() { holding_ = true; }
    // Nothing rings, nothing fades: every sample from here on is 0 until the next step.
    bool silent() const { return holding_ && fade_at_ >= kRestFadeSamples; }
    // Starts again from silence at `level`, as if the speaker had rested there for ever; for a stream
    // that resumes after its output was muted.
    void restartAt(double level);
    // Starts at sample `position` with the level held there, nothing ringing and the blocker at rest,
    // and plays on from there (no fade): for a run that only needs the last stretch of a long sound.
    // The blocker's memory of what came before fades by its pole every sample, so after a few
    // seconds' worth of samples the output is that of a renderer that played everything.
    void seek(std::int64_t position, double level);

  private:
    static constexpr int kRingSize = 256;
    static_assert(kRingSize >= kMaxLead + kBlepTaps && (kRingSize & (kRingSize - 1)) == 0);

    // Moves what steps of the lap before wrote past the ring's end (for the first kBlepTaps slots of
    // `lap`) to where render() reads it.
    void foldInto(std::int64_t lap);
    // One sample while the level holds: the sum, then the fade once the steps have rung out.
    void renderHolding(float* out);

    const float* table_;  // (kBlepPhases + 1) rows of kBlepTaps residuals
    // Adds a step's taps, from its row, its fraction of a row and its height, into kBlepTaps slots
    // (the processor's fastest way).
    void (*add_taps_)(const float* row, float frac, float height, float* slots);
    // Residuals of the steps still ringing, by sample index. A step writes its kBlepTaps residuals
    // in one run, and one that begins near the ring's end runs on into the kBlepTaps slots past it:
    // those belong to the next lap's first slots and move there, in one go, as that lap begins
    // (steps come in order, so every sum keeps the order of its terms).
    std::array<float, kRingSize + kBlepTaps> ring_{};
    std::int64_t folded_lap_ = 0;           // the last lap whose spill has moved in
    std::array<float, kRingSize> jumps_{};  // level changes, at the first sample they apply to
    double level_ = 0.0;
    double final_level_ = 0.0;
    std::int64_t next_ = 0;
    double dc_in_ = 0.0;
    double dc_out_ = 0.0;
    double dc_pole_;
    bool holding_ = false;
    std::int64_t rung_out_at_ = 0;  // the first sample no step given so far touches
    int fade_at_ = -1;              // samples into the rest fade, -1 before it starts
    double fade_from_ = 0.0;        // the blocker's undisturbed output, which the fade scales
};

// The table: row p holds, for tap k, the band-limited step's value at k + p / kBlepPhases samples after
// its start, minus 1 (what remains once the level has already jumped). Built on first use.
const float* BlepTable();

}  // namespace humtone::audio
