// The .reg reader behind the registry stand-in: any bytes as the file. A file that parses is then
// asked, through the three registry calls, for every key and value name it seems to mention, and
// the calls must keep their contracts. Plain ASCII files must read the same when saved as UTF-16LE
// with a byte order mark, as regedit writes them, or with a UTF-8 byte order mark.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace humtone::platform;

constexpr std::array kRoots = {kHkeyClassesRoot, kHkeyCurrentUser, kHkeyLocalMachine, kHkeyUsers,
                               kHkeyCurrentConfig};
constexpr std::size_t kMaxProbes = 16;

struct Probes {
    std::vector<std::string> keys;   // below a root: the text after the root's name
    std::vector<std::string> names;  // value names; "" is the default value
};

// Rough on purpose: the names only steer the questions, the answers are checked on their own.
Probes FindProbes(std::string_view text) {
    Probes probes;
    probes.names.push_back("");
    while (!text.empty()) {
        const std::size_t cut = text.find('\n');
        std::string_view line = text.substr(0, cut);
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.starts_with('[') && probes.keys.size() < kMaxProbes) {
            std::string_view inner =
                line.substr(1, line.rfind(']') == std::string_view::npos ? line.npos : line.rfind(']') - 1);
            if (inner.starts_with('-')) inner.remove_prefix(1);
            const std::size_t slash = inner.find('\\');
            probes.keys.emplace_back(slash == std::string_view::npos ? std::string_view{}
                                                                     : inner.substr(slash + 1));
        } else if (line.starts_with('"') && probes.names.size() < kMaxProbes) {
            const std::size_t close = line.find('"', 1);
            probes.names.emplace_back(
                line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
        }
    }
    return probes;
}

// What the registry answers for one key and value: kept to compare two readings of a file.
using Answer = std::tuple<RegResult, RegResult, RegType, std::vector<std::uint8_t>>;

Answer Ask(Registry& registry, RegKey root, const std::string& key, const std::string& name) {
    RegKey handle{12345};
    const RegResult opened = registry.RegOpenKeyExA(root, key, 0, kKeyRead, &handle);
    FUZZ_CHECK(opened == RegResult::Success || opened == RegResult::NotFound);
    if (opened != RegResult::Success) {
        FUZZ_CHECK(handle == kNullKey);
        return {opened, RegResult::NotFound, kRegNone, {}};
    }
    FUZZ_CHECK(handle != kNullKey && static_cast<std::uint32_t>(handle) < 0x80000000u);

    // Write rights are never granted; the key itself always opens again below its handle.
    RegKey other{12345};
    FUZZ_CHECK(registry.RegOpenKeyExA(root, key, 0, kKeySetValue, &other) == RegResult::AccessDenied);
    FUZZ_CHECK(other == kNullKey);
    FUZZ_CHECK(registry.RegOpenKeyExA(handle, "", 0, kKeyRead, &other) == RegResult::Success);
    FUZZ_CHECK(registry.RegCloseKey(other) == RegResult::Success);

    RegType type = 0xdeadbeef;
    std::uint32_t length = 0xdeadbeef;
    const RegResult queried = registry.RegQueryValueExA(handle, name, nullptr, &type, nullptr, &length);
    FUZZ_CHECK(queried == RegResult::Success || queried == RegResult::NotFound);
    std::vector<std::uint8_t> bytes;
    if (queried == RegResult::Success) {
        FUZZ_CHECK(length < (1u << 24));
        // A buffer of the length told takes the value whole; one byte less takes nothing.
        bytes.assign(length + 1, 0xa5);
        std::uint32_t got = length;
        RegType again = 0xdeadbeef;
        FUZZ_CHECK(registry.RegQueryValueExA(handle, name, nullptr, &again, bytes.data(), &got) ==
                   RegResult::Success);
        FUZZ_CHECK(got == length && again == type && bytes[length] == 0xa5);
        bytes.resize(length);
        if (length > 0) {
            std::vector<std::uint8_t> shorter(length, 0x5a);
            std::uint32_t short_length = length - 1;
            FUZZ_CHECK(registry.RegQueryValueExA(handle, name, nullptr, nullptr, shorter.data(),
                                                 &short_length) == RegResult::MoreData);
            FUZZ_CHECK(short_length == length);
            for (const std::uint8_t b : shorter) FUZZ_CHECK(b == 0x5a);
        }
    }
    FUZZ_CHECK(registry.RegCloseKey(handle) == RegResult::Success);
    FUZZ_CHECK(registry.RegCloseKey(handle) == RegResult::InvalidHandle);
    FUZZ_CHECK(registry.RegQueryValueExA(handle, name, nullptr, nullptr, nullptr, &length) ==
               RegResult::InvalidHandle);
    return {opened, queried, type, bytes};
}

std::vector<Answer> AskAll(Registry& registry, const Probes& probes) {
    std::vector<Answer> answers;
    for (const RegKey root : kRoots) {
        for (const std::string& key : probes.keys) {
            for (const std::string& name : probes.names) answers.push_back(Ask(registry, root, key, name));
        }
    }
    FUZZ_CHECK(registry.openKeyCount() == 0);
    return answers;
}

std::string ToUtf16LeWithBom(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<Registry> registry = Registry::Parse(text);

    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) {
        // The same file in the other encodings regedit and editors write.
        std::optional<Registry> utf16 = Registry::Parse(ToUtf16LeWithBom(text));
        std::optional<Registry> utf8_bom = Registry::Parse("\xEF\xBB\xBF" + std::string(text));
        FUZZ_CHECK(utf16.has_value() == registry.has_value());
        FUZZ_CHECK(utf8_bom.has_value() == registry.has_value());
        if (registry) {
            const Probes probes = FindProbes(text);
            const auto answers = AskAll(*registry, probes);
            FUZZ_CHECK(AskAll(*utf16, probes) == answers);
            FUZZ_CHECK(AskAll(*utf8_bom, probes) == answers);
        }
    } else if (registry) {
        AskAll(*registry, FindProbes(text));
    }
    return 0;
}
