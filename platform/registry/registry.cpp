/*
 * Turns the text of a .reg export into a map of keys in memory and answers open, query and close
 * calls from it. Load gets a path from FindFile, ReadFile fetches the bytes, and Parse settles the
 * encoding and hands UTF-8 text to RegParser, which fills keys_ directly. Names are folded both
 * when stored and when looked up, so the two sides have to use the same folding or nothing
 * matches. Once parsing is done keys_ stays as it is; opening a key only adds a handle number to
 * open_, which later calls turn back into a path.
 */
#include "platform/registry/registry.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "platform/system/file_reader.h"

namespace humtone::platform {
namespace {

// A registry export is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxFileBytes = 16u * 1024u * 1024u;

// The header line has to equal one of these two exactly, case included, once surrounding blanks
// are trimmed.
constexpr std::string_view kHeaderRegedit4 = "REGEDIT4";
constexpr std::string_view kHeaderVersion5 = "Windows Registry Editor Version 5.00";

// Key and value names compare without regard to case, as in the registry.
std::string Fold(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toCaseFolded().toStdString();
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

// Also drops carriage returns at the end, which TrimLeft leaves alone, so a line holding nothing
// but blanks and a stray \r counts as empty.
std::string_view Trim(std::string_view s) {
    s = TrimLeft(s);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Only blanks or a ; comment may follow a complete item on its line.
bool OnlyCommentLeft(std::string_view rest) {
    rest = TrimLeft(rest);
    return rest.empty() || rest.front() == ';';
}

// Gives -1 for anything that is not a hex digit; TakeHex uses that to find where a number ends.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, and a plain char holding a
        // UTF-8 byte may be negative, hence the unsigned type.
        const auto a = static_cast<unsigned char>(s[i]);
        const auto b = static_cast<unsigned char>(prefix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

// Reads up to `max_digits` hex digits from the front of `s` (at least one).
std::optional<std::uint32_t> TakeHex(std::string_view& s, std::size_t max_digits) {
    // Eight digits just fill 32 bits, so callers must not pass a larger max_digits or the top
    // digits would be shifted out. With no digit at all, `s` is left untouched.
    std::uint32_t value = 0;
    std::size_t n = 0;
    while (n < max_digits && n < s.size() && HexDigit(s[n]) >= 0) {
        value = value * 16 + static_cast<std::uint32_t>(HexDigit(s[n]));
        ++n;
    }
    if (n == 0) return std::nullopt;
    s.remove_prefix(n);
    return value;
}

// A quoted string at the front of `s`, with the escapes \\ and \". Leaves `s` after the closing quote.
std::optional<std::string> TakeQuoted(std::string_view& s) {
    if (s.empty() || s.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s.size()) return std::nullopt;
            const char next = s[++i];
            // Any other escape refuses the string, so a Windows path needs doubled backslashes:
            // "C:\\dir" is read as C:\dir, while "C:\dir" fails at \d.
            if (next != '\\' && next != '"') return std::nullopt;
            out += next;
        } else {
            out += c;
        }
    }
    return std::nullopt;  // no closing quote on the line
}

// Splits a key path into its non-empty, case-folded parts joined by single backslashes.
std::string FoldedSubPath(std::string_view path) {
    std::string out;
    while (!path.empty()) {
        const std::size_t cut = path.find('\\');
        const std::string_view part = path.substr(0, cut);
        if (!part.empty()) {
            if (!out.empty()) out += '\\';
            out += Fold(part);
        }
        if (cut == std::string_view::npos) break;
        path.remove_prefix(cut + 1);
    }
    return out;
}

std::string Join(const std::string& base, const std::string& sub) {
    return sub.empty() ? base : base + '\\' + sub;
}

// The bytes of a UTF-16LE file (after its byte order mark) as UTF-8; nothing on an odd length.
std::optional<std::string> Utf16LeToUtf8(std::string_view bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The low byte comes first whatever the byte order of the host: 41 00 gives 0x0041. The
        // casts through unsigned char keep bytes from 0x80 up from being sign-extended into the
        // other half.
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
}

std::optional<std::filesystem::path> AbsoluteFromEnv(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to the empty string is treated like one that is not set.
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path p(value);
    // A relative entry is to be ignored in the XDG base directory rules.
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

// Only a regular file counts: a FIFO, a device or a folder of that name is as good as none, so
// the search goes on past it and nothing ever waits on it.
bool Exists(const std::filesystem::path& p) {
    // With an error code the check does not throw: a path that cannot be examined, for instance
    // for lack of permission, simply counts as absent.
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

// Reads a .reg text into a Registry, line by line.
class RegParser {
  public:
    explicit RegParser(Registry& registry) : registry_(registry) {}

    // Returns false at the first line it cannot accept, by which time the registry may already
    // hold earlier keys; Parse then throws that registry away. A header with nothing after it is
    // valid and gives no keys.
    bool parse(std::string_view text) {
        splitLines(text);
        std::size_t i = 0;
        while (i < lines_.size() && Trim(lines_[i]).empty()) ++i;
        if (i == lines_.size()) return false;
        const std::string_view header = Trim(lines_[i]);
        if (header != kHeaderRegedit4 && header != kHeaderVersion5) return false;
        // The loop has no step of its own because next_ is shared with byteList, which moves it
        // past the continuation lines it consumes. A local counter would read those lines again as
        // keys or values.
        for (next_ = i + 1; next_ < lines_.size();) {
            const std::string_view line = TrimLeft(lines_[next_++]);
            if (Trim(line).empty() || line.front() == ';') continue;
            const bool ok = line.front() == '[' ? keyLine(line) : valueLine(line);
            if (!ok) return false;
        }
        return true;
    }

  private:
    // Stores views, not copies, so the text must outlive the parser. Blank lines are kept as empty
    // entries, and both LF and CRLF endings are accepted.
    void splitLines(std::string_view text) {
        while (!text.empty()) {
            const std::size_t cut = text.find('\n');
            std::string_view line = text.substr(0, cut);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            lines_.push_back(line);
            if (cut == std::string_view::npos) break;
            text.remove_prefix(cut + 1);
        }
    }

    bool keyLine(std::string_view line) {
        // The last ] on the line is taken as the closing one, so a key name may itself contain ].
        // The line is known to start with [, so `close` is at least 1 and the length close - 1
        // below cannot wrap.
        const std::size_t close = line.rfind(']');
        if (close == std::string_view::npos || !OnlyCommentLeft(line.substr(close + 1))) return false;
        std::string_view inner = line.substr(1, close - 1);
        const bool deletion = !inner.empty() && inner.front() == '-';
        if (deletion) inner.remove_prefix(1);
        // The part before the first backslash is the root, in its long or short form; an unknown
        // root refuses the file. [HKCU\Software\Foo] ends up as hkey_current_user\software\foo.
        const std::size_t cut = inner.find('\\');
        const auto root = Registry::CanonicalRoot(inner.substr(0, cut));
        if (!root) return false;
        const std::string path =
            Join(*root, cut == std::string_view::npos ? std::string() : FoldedSubPath(inner.substr(cut + 1)));
        if (deletion) {
            auto& keys = registry_.keys_;
            for (auto it = keys.lower_bound(path); it != keys.end();) {
                if (it->first != path && it->first.rfind(path + '\\', 0) != 0) break;
                it = keys.erase(it);
            }
            current_.reset();
            return true;
        }
        // The key and every key above it exist, as when the file is imported.
        for (std::size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1)) {
            registry_.keys_[path.substr(0, pos)];
        }
        registry_.keys_[path];
        current_ = path;
        return true;
    }

    bool valueLine(std::string_view line) {
        if (!current_) return false;  // a value before any key, or under a deleted key
        // Stays empty for @, so @=... and ""=... name the same default value.
        std::string name;
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (auto quoted = TakeQuoted(line)) {
            name = std::move(*quoted);
        } else {
            return false;
        }
        line = TrimLeft(line);
        if (line.empty() || line.front() != '=') return false;
        line = TrimLeft(line.substr(1));

        auto& values = registry_.keys_[*current_];
        const std::string folded = Fold(name);
        if (!line.empty() && line.front() == '-') {
            if (!OnlyCommentLeft(line.substr(1))) return false;
            // Deleting a value that was never set is not an error; erase then removes nothing.
            values.erase(folded);
            return true;
        }
        RegValue value;
        if (!line.empty() && line.front() == '"') {
            auto text = TakeQuoted(line);
            if (!text || !OnlyCommentLeft(line)) return false;
            value.type = kRegSz;
            value.data.assign(text->begin(), text->end());
            value.data.push_back(0);  // stored with its terminating zero, as the registry does
        } else if (StartsWithNoCase(line, "dword:")) {
            line.remove_prefix(6);
            // Fewer than eight digits are fine: dword:1a is stored as 1a 00 00 00. A ninth digit
            // is left over and makes the comment check fail, and a blank right after the colon is
            // refused because TakeHex needs a digit at once.
            const auto number = TakeHex(line, 8);
            if (!number || !OnlyCommentLeft(line)) return false;
            value.type = kRegDword;
            for (int shift = 0; shift < 32; shift += 8) {
                value.data.push_back(static_cast<std::uint8_t>(*number >> shift));
            }
        } else if (StartsWithNoCase(line, "hex")) {
            // Plain hex: keeps the binary type, while hex(N): stores N, itself read as hex,
            // without checking that it is a known type. For example, hex(7):61,00 gives type 7 and
            // two bytes.
            line.remove_prefix(3);
            value.type = kRegBinary;
            if (!line.empty() && line.front() == '(') {
                line.remove_prefix(1);
                const auto type = TakeHex(line, 8);
                if (!type || line.empty() || line.front() != ')') return false;
                line.remove_prefix(1);
                value.type = *type;
            }
            if (line.empty() || line.front() != ':') return false;
            line.remove_prefix(1);
            if (!byteList(line, value.data)) return false;
        } else {
            return false;
        }
        // A name given again under the same key replaces the earlier value, type included, even
        // when the case differs.
        values[folded] = std::move(value);
        return true;
    }

    // "aa,bb,..."; a line that ends in a backslash goes on in the next line.
    bool byteList(std::string_view rest, std::vector<std::uint8_t>& out) {
        // Takes one byte per pass. For `01,\` followed by `  02`, the first pass stores 01 and
        // drops the comma, the second sees the backslash and moves on to the next line, and the
        // third skips the blanks and stores 02. An empty list is valid and gives no data.
        for (;;) {
            rest = TrimLeft(rest);
            if (!rest.empty() && rest.front() == '\\') {
                // Nothing but blanks may follow the backslash, not even a comment, and there has
                // to be a next line to continue on.
                if (!Trim(rest.substr(1)).empty() || next_ >= lines_.size()) return false;
                rest = lines_[next_++];
                continue;
            }
            if (rest.empty() || rest.front() == ';') return true;  // a trailing comma is tolerated
            // One or two digits make a byte, so `1,2` gives 01 02. In `123` the byte 12 is taken
            // and the 3 left behind is refused below, as it is not a separator.
            const auto byte = TakeHex(rest, 2);
            if (!byte) return false;
            out.push_back(static_cast<std::uint8_t>(*byte));
            rest = TrimLeft(rest);
            if (!rest.empty() && rest.front() == ',') {
                rest.remove_prefix(1);
            } else if (!rest.empty() && rest.front() != '\\' && rest.front() != ';') {
                return false;
            }
        }
    }

    Registry& registry_;
    // Views into the text given to parse(), not copies.
    std::vector<std::string_view> lines_;
    // Index of the next line not yet consumed, advanced by both parse() and byteList.
    std::size_t next_ = 0;
    // The folded path that value lines are added to; unset until the first key line and again
    // after a deletion line.
    std::optional<std::string> current_;
};

std::optional<Registry> Registry::Parse(std::string_view file_bytes) {
    // Declared out here so that the converted text lives until parsing ends: file_bytes, and
    // through it the parser's lines, point into it.
    std::optional<std::string> converted;
    if (file_bytes.starts_with("\xFF\xFE")) {
        converted = Utf16LeToUtf8(file_bytes.substr(2));
        if (!converted) return std::nullopt;
        file_bytes = *converted;
    } else if (file_bytes.starts_with("\xEF\xBB\xBF")) {
        file_bytes.remove_prefix(3);
    }
    Registry registry;
    RegParser parser(registry);
    if (!parser.parse(file_bytes)) return std::nullopt;
    return registry;
}

std::optional<Registry> Registry::ReadFile(const std::filesystem::path& file) {
    // A FIFO or a device would block or never end; only a plain file of sane size is read.
    const platform::InputBytes bytes = platform::ReadFileAtMost(file.string(), kMaxFileBytes);
    if (bytes.problem != platform::InputProblem::None) return std::nullopt;
    return Parse(bytes.bytes);
}

std::filesystem::path Registry::InstalledConfigDir() {
    return std::filesystem::path(HUMTONE_SYSCONFDIR) / "xdg";
}

std::optional<std::filesystem::path> Registry::FindFile(const std::filesystem::path& installed_config_dir) {
    // The variable names the file outright: missing or not, nothing else is tried.
    if (const char* named = std::getenv("HUMTONE_REGISTRY"); named != nullptr && *named != '\0') {
        return std::filesystem::path(named);
    }
    const std::filesystem::path relative = std::filesystem::path("humtone") / "registry.reg";
    std::optional<std::filesystem::path> config_home = AbsoluteFromEnv("XDG_CONFIG_HOME");
    // HOME is consulted when XDG_CONFIG_HOME is unset, empty or relative. If XDG_CONFIG_HOME is
    // usable but holds no registry file, ~/.config is not tried and the search goes on to the
    // system folders.
    if (!config_home) {
        if (const auto home = AbsoluteFromEnv("HOME")) config_home = *home / ".config";
    }
    if (config_home && Exists(*config_home / relative)) return *config_home / relative;

    const char* dirs_env = std::getenv("XDG_CONFIG_DIRS");
    std::string_view dirs = (dirs_env != nullptr && *dirs_env != '\0') ? dirs_env : "/etc/xdg";
    while (!dirs.empty()) {
        const std::size_t cut = dirs.find(':');
        const std::filesystem::path dir(dirs.substr(0, cut));
        // An empty entry, as between the colons of /a::/b, makes a relative path and is skipped
        // like any other relative one.
        if (dir.is_absolute() && Exists(dir / relative)) return dir / relative;
        if (cut == std::string_view::npos) break;
        dirs.remove_prefix(cut + 1);
    }
    // Installed under another prefix than /usr, the file is where no XDG rule looks.
    if (Exists(installed_config_dir / relative)) return installed_config_dir / relative;
    return std::nullopt;
}

// Only the first file found is considered: if it cannot be read or parsed, the result is an empty
// registry rather than the next candidate.
Registry Registry::Load(const std::filesystem::path& installed_config_dir) {
    if (const auto file = FindFile(installed_config_dir)) {
        if (auto registry = ReadFile(*file)) return std::move(*registry);
    }
    return Registry();
}

std::optional<std::string> Registry::CanonicalRoot(std::string_view name) {
    struct Root {
        std::string_view long_name;
        std::string_view short_name;
    };
    static constexpr Root kRoots[] = {
        {"HKEY_CLASSES_ROOT", "HKCR"}, {"HKEY_CURRENT_USER", "HKCU"},   {"HKEY_LOCAL_MACHINE", "HKLM"},
        {"HKEY_USERS", "HKU"},         {"HKEY_CURRENT_CONFIG", "HKCC"},
    };
    // Both spellings of a root lead to the same folded long name, so HKLM and HKEY_LOCAL_MACHINE
    // reach the same keys. The result must be folded, since it becomes the start of the paths in
    // keys_.
    const std::string folded = Fold(name);
    for (const Root& root : kRoots) {
        if (folded == Fold(root.long_name) || folded == Fold(root.short_name)) return Fold(root.long_name);
    }
    return std::nullopt;
}

std::optional<std::string> Registry::RootPath(RegKey key) {
    switch (static_cast<std::uint32_t>(key)) {
        case static_cast<std::uint32_t>(kHkeyClassesRoot):
            return CanonicalRoot("HKEY_CLASSES_ROOT");
        case static_cast<std::uint32_t>(kHkeyCurrentUser):
            return CanonicalRoot("HKEY_CURRENT_USER");
        case static_cast<std::uint32_t>(kHkeyLocalMachine):
            return CanonicalRoot("HKEY_LOCAL_MACHINE");
        case static_cast<std::uint32_t>(kHkeyUsers):
            return CanonicalRoot("HKEY_USERS");
        case static_cast<std::uint32_t>(kHkeyCurrentConfig):
            return CanonicalRoot("HKEY_CURRENT_CONFIG");
        default:
            return std::nullopt;
    }
}

std::optional<std::string> Registry::pathOf(RegKey key) const {
    // Roots are tried first and need no entry in open_. A handle that was closed or never given
    // out yields nothing, which callers report as InvalidHandle.
    if (auto root = RootPath(key)) return root;
    const auto it = open_.find(static_cast<std::uint32_t>(key));
    if (it == open_.end()) return std::nullopt;
    return it->second;
}

// The checks run in a fixed order: parameters, then the handle, then rights, then whether the key
// exists. `*result` is set to the null key before all but the first, so a caller never keeps an
// old handle after a failure. Opening the same key twice gives two handles, each to be closed
// separately.
RegResult Registry::RegOpenKeyExA(RegKey root, std::string_view sub_key, std::uint32_t options,
                                  RegAccess access, RegKey* result) {
    if (result == nullptr) return RegResult::InvalidParameter;
    *result = kNullKey;
    if (options != 0) return RegResult::InvalidParameter;
    const auto base = pathOf(root);
    if (!base) return RegResult::InvalidHandle;
    // Nothing here can be written, so only read rights can be granted.
    if ((access & ~(kKeyRead | kKeyWow64Mask)) != 0) return RegResult::AccessDenied;
    const std::string path = Join(*base, FoldedSubPath(sub_key));
    // The key itself (an empty path) always exists, a predefined root even in an empty registry.
    if (path != *base && !keys_.contains(path)) return RegResult::NotFound;
    // Handles stay below the predefined roots' range; after a wrap, skip the ones still open.
    do {
        // 0 is the null handle and 0x80000000 is the first root, so numbers run from 1 to
        // 0x7fffffff and then start over.
        if (next_handle_ == 0 || next_handle_ >= 0x80000000u) next_handle_ = 1;
    } while (open_.contains(next_handle_++));
    // The loop condition has already stepped past the free number it found: starting at 1 with
    // nothing open, next_handle_ is now 2 and the handle is 1.
    const std::uint32_t handle = next_handle_ - 1;
    open_[handle] = path;
    *result = RegKey{handle};
    return RegResult::Success;
}

RegResult Registry::RegQueryValueExA(RegKey key, std::string_view name, std::uint32_t* reserved,
                                     RegType* type, std::uint8_t* data, std::uint32_t* length) {
    if (reserved != nullptr) return RegResult::InvalidParameter;
    if (data != nullptr && length == nullptr) return RegResult::InvalidParameter;
    const auto path = pathOf(key);
    if (!path) return RegResult::InvalidHandle;
    const auto key_it = keys_.find(*path);
    // A predefined root can be used without being opened, but it has an entry in keys_ only if the
    // file named it or a key below it.
    if (key_it == keys_.end()) return RegResult::NotFound;
    const auto value_it = key_it->second.find(Fold(name));
    if (value_it == key_it->second.end()) return RegResult::NotFound;
    const RegValue& value = value_it->second;
    // Set before the buffer is looked at, so the caller learns the type even when only asking for
    // the length or when the buffer is too short.
    if (type != nullptr) *type = value.type;
    const auto size = static_cast<std::uint32_t>(value.data.size());
    if (data == nullptr) {
        if (length != nullptr) *length = size;
        return RegResult::Success;
    }
    // On input *length is the room in the buffer. The text "ab" occupies 3 bytes with its zero, so
    // a buffer of 2 gives MoreData and a length of 3.
    if (*length < size) {
        *length = size;
        return RegResult::MoreData;
    }
    std::copy(value.data.begin(), value.data.end(), data);
    *length = size;
    return RegResult::Success;
}

RegResult Registry::RegCloseKey(RegKey key) {
    if (RootPath(key)) return RegResult::Success;
    // erase reports how many entries it removed, so closing the same handle a second time gives
    // InvalidHandle, unless the number has been handed out again since.
    return open_.erase(static_cast<std::uint32_t>(key)) == 1 ? RegResult::Success : RegResult::InvalidHandle;
}

}  // namespace humtone::platform
