#pragma once
// A parsed tune as one line of text, so that a table of cases can say what each text must give.

#include <string>

#include "engine/tune.h"

namespace humtone::testing {

// A time in seconds as an exact fraction: "3/2", or "2" when whole.
inline std::string Text(Module1::Seconds s) {
    return s.den == 1 ? std::to_string(s.num) : std::to_string(s.num) + "/" + std::to_string(s.den);
}

// "note start length sounding" for each event, events separated by "; ".
inline std::string Summary(const Module1::Tune& tune) {
    std::string out;
    for (const Module1::TuneEvent& e : tune.events) {
        if (!out.empty()) out += "; ";
        out += std::to_string(e.note) + " " + Text(e.start) + " " + Text(e.length) + " " + Text(e.sounding);
    }
    return out;
}

}  // namespace humtone::testing
