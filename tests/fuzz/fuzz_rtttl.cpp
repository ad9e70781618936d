// The ringtone parser. Input: any bytes, read as a ringtone's text. A ringtone that parses has its
// events back to back from 0, each note one a tune holds and sounding no longer than it lasts; a
// refusal points inside the text (or just after its end) and says something.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/rtttl.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace humtone::Module1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TuneParse parsed = ParseRtttl(text);
    if (!parsed.tune) {
        const TuneError& e = parsed.error;
        FUZZ_CHECK(!e.expected.empty());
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
    for (const TuneEvent& event : parsed.tune->events) {
        FUZZ_CHECK(event.isRest() || (event.note >= kLowestNote && event.note <= kHighestTuneNote));
        FUZZ_CHECK(event.start == at);
        FUZZ_CHECK(event.length.num > 0 && event.length.den > 0);
        FUZZ_CHECK(event.sounding.num >= 0 && event.sounding <= event.length);
        FUZZ_CHECK(event.isRest() == (event.sounding.num == 0));
        const auto next = Add(at, event.length);
        FUZZ_CHECK(next.has_value());
        at = *next;
    }
    FUZZ_CHECK(parsed.tune->total == at);
    return 0;
}
