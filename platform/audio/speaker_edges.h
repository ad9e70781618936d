#pragma once
// What a renderer at a given sample rate hears of the 8254 model, and the loop that steps the model
// from one change of that to the next. The live renderer and the WAV writer both play the chip
// through it, so they place the same steps at the same ticks.

#include <cstdint>

#include "platform/audio/pc_ports.h"
#include "platform/audio/pit8254.h"

namespace humtone::audio {

// The wave's fundamental lies above the Nyquist limit of an output at rate_hz.
inline bool AboveNyquist(const Pit8254Speaker& model, int rate_hz) {
    const auto period = model.wavePeriod();
    return period && static_cast<std::int64_t>(*period) * rate_hz < 2 * kPitInputClockHz;
}

// The level an output at rate_hz plays now: 1 while the speaker sounds, else 0. A wave above the
// Nyquist limit has nothing to play (every component would fold back into the audible band), so it
// is rendered as the speaker at rest.
inline double AudibleLevel(const Pit8254Speaker& model, int rate_hz) {
    return model.speaker() && !AboveNyquist(model, rate_hz) ? 1.0 : 0.0;
}

// A wave that runs by itself and cannot be heard (speaker bit off, or above the Nyquist limit); it
// stays so until the next port write.
inline bool InaudibleSteadyWave(const Pit8254Speaker& model, int rate_hz) {
    return model.steadyWave() &&
           (AboveNyquist(model, rate_hz) || !SystemControlPort(model.port61()).speakerData());
}

// Advances `model` to `limit`, stopping at every edge the model announces (where OUT may change or a
// count loads) to call on_edge(tick) with the model standing there. An inaudible steady wave goes
// straight to the limit: the output cannot change before the next write, and a high tone would cost
// two stops per period.
template <typename OnEdge>
void StepSpeakerTo(Pit8254Speaker& model, Tick limit, int rate_hz, OnEdge&& on_edge) {
    while (model.now() < limit) {
        if (model.steadySquareWave() && !InaudibleSteadyWave(model, rate_hz)) {
            // A tone: nothing but toggles until the next port write, so nothing to ask between them.
            for (Tick next = model.nextToggle(); next <= limit; next = model.nextToggle()) {
                model.toggle();
                on_edge(next);
            }
            model.advance(limit);
            return;
        }
        const auto next = model.nextEvent();
        if (InaudibleSteadyWave(model, rate_hz) || !next || *next > limit) {
            model.advance(limit);
            return;
        }
        model.advance(*next);
        on_edge(*next);
    }
}

}  // namespace humtone::audio
