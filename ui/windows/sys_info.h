#pragma once
// The About window's system information launcher: finds the system information tool through two
// registry values, starts it, and says so in one message when it cannot.

#include <QString>
#include <cstddef>

#include "platform/registry/registry.h"

class QWidget;

namespace humtone::ui {

// Where the tool is looked for, below HKEY_LOCAL_MACHINE.
inline constexpr const char* kSysInfoPathKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
inline constexpr const char* kSysInfoPathValue = "PATH";  // the tool's full path
inline constexpr const char* kSysInfoFolderKey = "SOFTWARE\\Microsoft\\Shared Tools Location";
inline constexpr const char* kSysInfoFolderValue = "MSINFO";  // the folder that holds kSysInfoFileName
inline constexpr const char* kSysInfoFileName = "MSINFO32.EXE";
inline constexpr const char* kSysInfoUnavailable = "System Information Is Unavailable At This Time";

// Keys are opened for reading only: nothing is written, and asking for write rights fails where
// the user may not write the key.
inline constexpr platform::RegAccess kSysInfoKeyAccess = platform::kKeyRead;
inline constexpr std::size_t kValueBufferBytes = 1024;

enum class KeyValueResult {
    Found,     // KeyVal holds the value (or, for a type other than text and number, what it held)
    NotFound,  // no such key or value, or a value over kValueBufferBytes: KeyVal is empty
    Error,     // the value is empty (no data at all): KeyVal is unchanged, the caller gives up
};

// Reads one value as text. Text values lose their terminating zero, when the data ends in one;
// a 32-bit number becomes its decimal text. The key is closed on every path.
KeyValueResult GetKeyValue(platform::Registry& registry, platform::RegKey KeyRoot, const QString& KeyName,
                           const QString& SubKeyRef, QString& KeyVal);

// The click handler of "&System Info...": starts the tool named by the registry that
// platform::Registry::Load() finds, or shows kSysInfoUnavailable without an icon over `parent`.
void StartSysInfo(QWidget* parent);

// The same over a given registry.
void StartSysInfo(QWidget* parent, platform::Registry& registry);

}  // namespace humtone::ui
