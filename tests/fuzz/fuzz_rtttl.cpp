// The ringtone parser. Input: any bytes, read as a ringtone's text. A ringtone that parses has its
// events back to back from 0, each note one a tune holds and sounding no longer than it lasts; a
// refusal points inside the text (or just after its end) and says something.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/rtttl.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/tune_error_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace humtone::Module1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TuneParse parsed = ParseRtttl(text);
    if (!parsed.tune) {
        CheckTuneErrorPlace(text, parsed.error);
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
