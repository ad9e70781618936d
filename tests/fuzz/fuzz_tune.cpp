// The parser of play's music. Input: any bytes, read as the tune's text. A tune that parses has its
// events back to back from 0, each note in range and sounding no longer than it lasts, and its
// total is their sum; a refusal points inside the text (or just after its end) and says something.
// The same bytes split at NUL are play's MUSIC arguments: a refusal names one of them, and a line
// and column that lie in it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tune.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/tune_error_check.h"

namespace {

using humtone::Module1::Seconds;

bool Before(Seconds a, Seconds b) {  // both in lowest terms with positive denominators
    __extension__ typedef __int128 Wide;
    return static_cast<Wide>(a.num) * b.den < static_cast<Wide>(b.num) * a.den;
}

// Whether `line` (1-based) exists in `text` and `column` lies within it or just after its end.
bool InText(std::string_view text, std::size_t line, std::size_t column) {
    std::size_t at = 0;
    for (std::size_t l = 1; l < line; ++l) {
        at = text.find('\n', at);
        if (at == std::string_view::npos) return false;
        ++at;
    }
    const std::size_t end = text.find('\n', at);
    const std::size_t length = (end == std::string_view::npos ? text.size() : end) - at;
    return column >= 1 && column <= length + 1;
}

// "argument 2, line 3, column 4: expected ..." read back: the place it names lies in that part.
void CheckPartsError(std::string_view input) {
    std::vector<std::string> parts(1);
    for (const char c : input) {
        if (c == '\0') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    const humtone::Module1::TuneParts joined = humtone::Module1::JoinTuneParts(parts);
    const auto parsed = humtone::Module1::ParseTune(joined.text);
    if (parsed.tune) return;
    std::string said = humtone::Module1::DescribeTuneError(parsed.error, joined);
    const auto take = [&said](std::string_view word) -> std::size_t {
        if (!said.starts_with(word)) return 0;
        said.erase(0, word.size());
        std::size_t value = 0;
        std::size_t digits = 0;
        while (digits < said.size() && said[digits] >= '0' && said[digits] <= '9')
            value = value * 10 + static_cast<std::size_t>(said[digits++] - '0');
        said.erase(0, digits);
        return value;
    };
    const std::size_t argument = take("argument ");
    FUZZ_CHECK((argument != 0) == (parts.size() > 1) && argument <= parts.size());
    if (argument != 0) FUZZ_CHECK(said.starts_with(", ") && (said.erase(0, 2), true));
    const std::string& part = parts[argument == 0 ? 0 : argument - 1];
    const std::size_t line = take("line ");
    FUZZ_CHECK((line != 0) == (part.find('\n') != std::string::npos));
    if (line != 0) FUZZ_CHECK(said.starts_with(", ") && (said.erase(0, 2), true));
    const std::size_t column = take("column ");
    FUZZ_CHECK(said.starts_with(": expected "));
    FUZZ_CHECK(InText(part, line == 0 ? 1 : line, column));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckPartsError(text);
    const auto parsed = humtone::Module1::ParseTune(text);
    if (!parsed.tune) {
        CheckTuneErrorPlace(text, parsed.error);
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
