#pragma once
// platform/registry: the registry stand-in that the system information launcher reads. Uses Qt Core
// (text conversion) and the standard library; nothing else of this program.
//
// A read-only stand-in for the Windows registry: the three operations the system information
// launcher needs, with the registry's own result codes and value types, over values read from a
// text file in the registry export format (.reg).
//
// The file is the one named by HUMTONE_REGISTRY; otherwise $XDG_CONFIG_HOME/humtone/registry.reg
// (default ~/.config), then humtone/registry.reg under each folder of $XDG_CONFIG_DIRS (default
// /etc/xdg), then under the folder the install put it in (SYSCONFDIR/xdg: /usr/local/etc/xdg for
// the default prefix); the first that exists as a regular file is read (a FIFO, a device or a folder
// of that name is passed over, and nothing is ever opened that could block). A missing, unreadable
// or malformed file gives an empty registry, in which every key is missing.
//
// Accepted syntax: a "REGEDIT4" or "Windows Registry Editor Version 5.00" header; [ROOT\path] key
// lines and [-ROOT\path] deletions; "name"=... and @=... (the default value) lines with "text"
// (escapes \\ and \"), dword:xxxxxxxx, hex:bytes, hex(N):bytes and - (deletion); byte lists that go
// on over lines ending in a backslash; blank lines and ; comments. The file is UTF-8 (or ASCII),
// or UTF-16LE with a byte order mark, as regedit writes the 5.00 format.
//
// Text is held as UTF-8, which plays the part of the ANSI code page: a "text" value is stored as
// its UTF-8 bytes followed by a terminating zero byte, as the registry stores a string, and
// hex(1): bytes are stored exactly as written, terminating zero or not.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace humtone::platform {

// The registry's result codes (the Win32 error numbers).
enum class RegResult : std::int32_t {
    Success = 0,
    NotFound = 2,       // no such key or value
    AccessDenied = 5,   // rights asked for that this read-only registry cannot grant
    InvalidHandle = 6,  // a handle that is not open
    InvalidParameter = 87,
    MoreData = 234,  // the value is longer than the buffer; the length says how long
};

// Value types (REG_*): the numbers as stored in hex(N): lists.
using RegType = std::uint32_t;
inline constexpr RegType kRegNone = 0;
inline constexpr RegType kRegSz = 1;      // text with its terminating zero
inline constexpr RegType kRegBinary = 3;  // hex: lists
inline constexpr RegType kRegDword = 4;   // 32-bit number, little-endian

// A key handle: a predefined root or a key opened by RegOpenKeyExA. 0 is the null handle.
enum class RegKey : std::uint32_t {};
inline constexpr RegKey kNullKey{0};
inline constexpr RegKey kHkeyClassesRoot{0x80000000u};
inline constexpr RegKey kHkeyCurrentUser{0x80000001u};
inline constexpr RegKey kHkeyLocalMachine{0x80000002u};
inline constexpr RegKey kHkeyUsers{0x80000003u};
inline constexpr RegKey kHkeyCurrentConfig{0x80000005u};

// Access rights (REGSAM bits).
using RegAccess = std::uint32_t;
inline constexpr RegAccess kKeyQueryValue = 0x0001;
inline constexpr RegAccess kKeySetValue = 0x0002;
inline constexpr RegAccess kKeyCreateSubKey = 0x0004;
inline constexpr RegAccess kKeyEnumerateSubKeys = 0x0008;
inline constexpr RegAccess kKeyNotify = 0x0010;
inline constexpr RegAccess kKeyCreateLink = 0x0020;
inline constexpr RegAccess kKeyWow64Mask = 0x0300;  // 32/64-bit view selection: no meaning here
inline constexpr RegAccess kReadControl = 0x00020000;
inline constexpr RegAccess kKeyRead =
    kReadControl | kKeyQueryValue | kKeyEnumerateSubKeys | kKeyNotify;  // 0x20019

struct RegValue {
    RegType type = kRegNone;
    std::vector<std::uint8_t> data;
};

class Registry {
  public:
    // An empty registry: every key but the predefined roots is missing.
    Registry() = default;

    // Parses the text of a .reg file (raw bytes: UTF-8, or UTF-16LE with a byte order mark).
    // Nothing on a malformed file; the whole file is then refused, never half of it.
    static std::optional<Registry> Parse(std::string_view file_bytes);

    // Reads and parses one file; nothing when it is missing, not a regular file, unreadable, too
    // large or malformed.
    static std::optional<Registry> ReadFile(const std::filesystem::path& file);

    // The file the program reads, as described at the top; nothing when none of them exists.
    static std::optional<std::filesystem::path> FindFile(
        const std::filesystem::path& installed_config_dir = InstalledConfigDir());

    // The registry of FindFile(), or an empty one.
    static Registry Load(const std::filesystem::path& installed_config_dir = InstalledConfigDir());

    // Where `cmake --install` puts the default file's humtone/ folder: the configured SYSCONFDIR/xdg.
    static std::filesystem::path InstalledConfigDir();

    // Opens `sub_key` below `root` (a predefined root or an open key). `options` must be 0.
    // Only read rights are granted: asking for any write right gives AccessDenied.
    RegResult RegOpenKeyExA(RegKey root, std::string_view sub_key, std::uint32_t options, RegAccess access,
                            RegKey* result);

    // Reads the value `name` ("" names the default value, @ in the file) of an open key.
    // `type` may be null. With `data` null, only the length is reported. With a buffer too
    // short, gives MoreData and sets *length to the length needed, copying nothing.
    RegResult RegQueryValueExA(RegKey key, std::string_view name, std::uint32_t* reserved, RegType* type,
                               std::uint8_t* data, std::uint32_t* length);

    // Closes an open key. Closing the null handle or a predefined root does nothing.
    RegResult RegCloseKey(RegKey key);

    std::size_t openKeyCount() const { return open_.size(); }

  private:
    using Values = std::map<std::string, RegValue>;  // by case-folded value name

    static std::optional<std::string> CanonicalRoot(std::string_view name);
    static std::optional<std::string> RootPath(RegKey key);
    std::optional<std::string> pathOf(RegKey key) const;

    // Keys by case-folded full path ("HKEY_LOCAL_MACHINE\software\..."); every key named in the
    // file and each of its parents is present.
    std::map<std::string, Values> keys_;
    // Open handles and the key each one names. Owned here, so a Registry that goes away closes
    // them all; a handle never outlives the keys it points into.
    std::map<std::uint32_t, std::string> open_;
    std::uint32_t next_handle_ = 1;

    friend class RegParser;
};

}  // namespace humtone::platform
