#pragma once
// What every tune parser promises of a refusal: it says what was expected, and its line exists in
// the text, with the column inside that line or just after its last character.

#include <cstddef>
#include <string_view>

#include "engine/tune.h"
#include "tests/fuzz/fuzz_check.h"

inline void CheckTuneErrorPlace(std::string_view text, const humtone::Module1::TuneError& e) {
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
}
