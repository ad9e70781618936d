// The parser of play's music. Input: any bytes, read as the tune's text. A tune that parses has its
// events back to back from 0, each note in range and sounding no longer than it lasts, and its
// total is their sum; a refusal points inside the text (or just after its end) and says something.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/tune.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using humtone::Module1::Seconds;

bool Before(Seconds a, Seconds b) {  // both in lowest terms with positive denominators
    __extension__ typedef __int128 Wide;
    return static_cast<Wide>(a.num) * b.den < static_cast<Wide>(b.num) * a.den;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = humtone::Module1::ParseTune(text);
    if (!parsed.tune) {
        const auto& e = parsed.error;
        FUZZ_CHECK(!e.expected.empty());
        // The line exists, and the column lies within it or just after its last character.
        std::size_t line = 1, line_start = 0;
        for (std::size_t i = 0; i < text.size() && line < e.line; ++i) {
            if (text[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        FUZZ_CHECK(line == e.line);
        const std::size_t line_end = text.find('\n', line_start);
        const std::size_t line_length =
            (line_end == std::string_view::npos ? text.size() : line_end) - line_start;
        FUZZ_CHECK(e.column >= 1 && e.column <= line_length + 1);
        return 0;
    }
    Seconds at{0, 1};
    for (const auto& event : parsed.tune->events) {
        FUZZ_CHECK(event.note >= 0 && event.note <= humtone::Module1::kHighestNote);
        FUZZ_CHECK(event.start == at);
        FUZZ_CHECK(event.length.num > 0 && event.length.den > 0);
        FUZZ_CHECK(event.sounding.num >= 0 && !Before(event.length, event.sounding));
        FUZZ_CHECK(event.isRest() == (event.sounding.num == 0));
        const auto next = humtone::Module1::Add(at, event.length);
        FUZZ_CHECK(next.has_value());
        at = *next;
    }
    FUZZ_CHECK(parsed.tune->total == at);
    return 0;
}
