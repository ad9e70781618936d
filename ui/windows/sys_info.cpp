#include "ui/windows/sys_info.h"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/toolkit/message_box.h"
#include "platform/toolkit/program_launch.h"

namespace humtone::ui {
namespace {

// Closes the key however GetKeyValue leaves. Closing the null handle (a failed open) does nothing.
class ScopedKey {
  public:
    explicit ScopedKey(platform::Registry& registry) : registry_(registry) {}
    ~ScopedKey() { registry_.RegCloseKey(handle_); }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;

    platform::RegKey* place() { return &handle_; }
    platform::RegKey handle() const { return handle_; }

  private:
    platform::Registry& registry_;
    platform::RegKey handle_ = platform::kNullKey;
};

bool Start(const QString& tool_path) {
    return platform::StartProgram(tool_path) == platform::StartResult::Started;
}

// True when a tool was started; false when the message is due.
bool FindAndStart(platform::Registry& registry) {
    QString tool_path;
    const KeyValueResult first =
        GetKeyValue(registry, platform::kHkeyLocalMachine, QString::fromLatin1(kSysInfoPathKey),
                    QString::fromLatin1(kSysInfoPathValue), tool_path);
    if (first == KeyValueResult::Error) return false;
    // Found but of another type leaves the path empty, and starting nothing fails: the message.
    if (first == KeyValueResult::Found) return Start(tool_path);

    const KeyValueResult second =
        GetKeyValue(registry, platform::kHkeyLocalMachine, QString::fromLatin1(kSysInfoFolderKey),
                    QString::fromLatin1(kSysInfoFolderValue), tool_path);
    if (second != KeyValueResult::Found) return false;
    const QString candidate = tool_path + u'/' + QString::fromLatin1(kSysInfoFileName);
    if (!platform::IsOrdinaryFile(candidate)) return false;
    tool_path = candidate;
    return Start(tool_path);
}

}  // namespace

KeyValueResult GetKeyValue(platform::Registry& registry, platform::RegKey KeyRoot, const QString& KeyName,
                           const QString& SubKeyRef, QString& KeyVal) {
    ScopedKey key(registry);
    const QByteArray key_name = KeyName.toUtf8();
    if (registry.RegOpenKeyExA(KeyRoot, key_name.toStdString(), 0, kSysInfoKeyAccess, key.place()) !=
        platform::RegResult::Success) {
        KeyVal.clear();
        return KeyValueResult::NotFound;
    }

    std::array<std::uint8_t, kValueBufferBytes> buffer{};
    auto length = static_cast<std::uint32_t>(buffer.size());
    platform::RegType type = platform::kRegNone;
    const QByteArray value_name = SubKeyRef.toUtf8();
    if (registry.RegQueryValueExA(key.handle(), value_name.toStdString(), nullptr, &type, buffer.data(),
                                  &length) != platform::RegResult::Success ||
        length > buffer.size()) {
        KeyVal.clear();
        return KeyValueResult::NotFound;
    }
    if (length == 0) return KeyValueResult::Error;  // no last byte to look at

    // Drop the last byte of the data when, and only when, it is a zero: a string's terminator.
    const std::size_t kept = buffer[length - 1] == 0 ? length - 1 : length;
    switch (type) {
        case platform::kRegSz:
            KeyVal =
                QString::fromUtf8(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(kept));
            break;
        case platform::kRegDword: {
            // Little-endian; a dropped high zero byte leaves the number as it was.
            std::uint32_t number = 0;
            for (std::size_t i = 0; i < std::min<std::size_t>(kept, 4); ++i) {
                number |= static_cast<std::uint32_t>(buffer[i]) << (8 * i);
            }
            KeyVal = QString::number(number);
            break;
        }
        default:
            break;  // other types leave KeyVal as it was
    }
    return KeyValueResult::Found;
}

void StartSysInfo(QWidget* parent) {
    platform::Registry registry = platform::Registry::Load();
    StartSysInfo(parent, registry);
}

void StartSysInfo(QWidget* parent, platform::Registry& registry) {
    if (FindAndStart(registry)) return;
    platform::MsgBox(parent, QString::fromLatin1(kSysInfoUnavailable), platform::MsgIcon::None);
}

}  // namespace humtone::ui
