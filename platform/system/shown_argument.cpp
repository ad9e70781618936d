#include "platform/system/shown_argument.h"

#include <cstdint>

namespace humtone::platform {
namespace {

// The length of the UTF-8 sequence that starts `text`, or 0 when it is not one (a stray
// continuation byte, an overlong form, a surrogate, a cut-off end).
std::size_t Utf8Length(std::string_view text, char32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        minimum = 0x80;
        code_point = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        minimum = 0x800;
        code_point = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        minimum = 0x10000;
        code_point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return 0;
        code_point = (code_point << 6) | (byte(i) & 0x3f);
    }
    if (code_point < minimum || code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff))
        return 0;
    return length;
}

std::string Escaped(std::uint8_t byte) {
    if (byte == '\n') return "\\n";
    if (byte == '\t') return "\\t";
    if (byte == '\r') return "\\r";
    constexpr char kHex[] = "0123456789abcdef";
    return {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
}

}  // namespace

std::string ShownArgument(std::string_view text) {
    std::string shown;
    std::size_t characters = 0;
    while (!text.empty()) {
        if (characters == kShownArgumentChars) return shown + "...";
        char32_t code_point = 0;
        const std::size_t length = Utf8Length(text, code_point);
        const bool control = code_point < 0x20 || (code_point >= 0x7f && code_point < 0xa0);
        if (length == 0) {
            shown += Escaped(static_cast<std::uint8_t>(text.front()));
            text.remove_prefix(1);
        } else if (control) {
            // A C1 control is two bytes in UTF-8; both are shown, as the bytes they are.
            for (std::size_t i = 0; i < length; ++i) shown += Escaped(static_cast<std::uint8_t>(text[i]));
            text.remove_prefix(length);
        } else {
            shown.append(text.substr(0, length));
            text.remove_prefix(length);
        }
        ++characters;
    }
    return shown;
}

}  // namespace humtone::platform
