// The registry stand-in: the .reg syntax it reads, the files it refuses, the three operations and
// where it finds its file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "support/fixtures.h"

namespace humtone::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The view carries its own length, so zeros inside the text are copied too. Callers rely on this
// by passing literals with the s suffix: B("hardinfo\0"s) gives nine bytes, while a plain literal
// would be cut at its first zero and give eight.
Bytes B(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Reads one value through the registry's own operations, as a caller would.
struct Read {
    // Both results start as NotFound, so when the open fails, query still reads NotFound although
    // no query was made. Check open first to tell a missing key from a missing value.
    RegResult open = RegResult::NotFound;
    RegResult query = RegResult::NotFound;
    RegType type = kRegNone;
    Bytes data;
};

// Looks only below HKEY_LOCAL_MACHINE and asks twice: once without a buffer for the length, then
// again with a buffer of that size. Once the open has succeeded there is no early return, so the
// handle is given back whatever the queries say.
Read ReadValue(Registry& registry, std::string_view key, std::string_view name) {
    Read read;
    RegKey handle = kNullKey;
    read.open = registry.RegOpenKeyExA(kHkeyLocalMachine, key, 0, kKeyRead, &handle);
    if (read.open != RegResult::Success) return read;
    std::uint32_t length = 0;
    read.query = registry.RegQueryValueExA(handle, name, nullptr, &read.type, nullptr, &length);
    if (read.query == RegResult::Success) {
        read.data.resize(length);
        // Here length goes in as the room available, which the resize made equal to what the first
        // call reported. For a value of no bytes, data() of the empty vector may be null, so this
        // call can look just like the first one and must still succeed.
        read.query = registry.RegQueryValueExA(handle, name, nullptr, &read.type, read.data.data(), &length);
    }
    registry.RegCloseKey(handle);
    return read;
}

// ---- What a well-formed file holds ----

struct ValueCase {
    const char* label;
    std::string file;
    std::string key;   // below HKEY_LOCAL_MACHINE
    std::string name;  // value name; "" is the default value
    RegType type;
    // The exact stored bytes. Quoted text includes its terminating zero here; a hex list holds
    // just the bytes it names.
    Bytes data;
};

// GoogleTest finds this operator through the type's namespace and prints the label when a case
// fails, instead of a dump of the object's bytes.
std::ostream& operator<<(std::ostream& os, const ValueCase& c) {
    return os << c.label;
}

// The two headers also differ in line ends, LF here and CR LF below, so rows built on either one
// cover both. Each ends with a blank line, and a row's text follows directly.
const std::string kR4 = "REGEDIT4\n\n";
const std::string kR5 = "Windows Registry Editor Version 5.00\r\n\r\n";

// The file texts are escaped twice, once for C++ and once for .reg. The C++ source C:\\\\dir
// \\\"q\\\" puts C:\\dir \"q\" in the file, which the parser must read as C:\dir "q". Expected
// text needs the s suffix to keep its trailing zero.
std::vector<ValueCase> ValueCases() {
    using namespace std::string_literals;
    // Some rows worked through: dword:00012a05 is stored lowest byte first as 05 2A 01 00, and
    // dword:FF is padded to FF 00 00 00. The b in hex(b) is itself hexadecimal, so the type is
    // 0x0B. The hex(7) list runs over three lines and joins into the five bytes 61 00 62 00 00.
    return {
        {"text gets its terminating zero", kR4 + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"PATH\"=\"hardinfo\"\n",
         "SOFTWARE\\A", "PATH", kRegSz, B("hardinfo\0"s)},
        {"version 5 header and CR LF", kR5 + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"PATH\"=\"x y\"\r\n",
         "SOFTWARE\\A", "PATH", kRegSz, B("x y\0"s)},
        {"escapes in text", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"C:\\\\dir \\\"q\\\"\"\n", "A", "v",
         kRegSz, B("C:\\dir \"q\"\0"s)},
        {"escapes in the name", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"we\\\"ird\\\\\"=\"1\"\n", "A", "we\"ird\\",
         kRegSz, B("1\0"s)},
        {"empty text is its zero alone", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"\"\n", "A", "v", kRegSz,
         B("\0"s)},
        {"UTF-8 text", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"caf\xC3\xA9\"\n", "A", "v", kRegSz,
         B("caf\xC3\xA9\0"s)},
        {"dword is little-endian",
         kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"n\"=dword:00012a05\n",
         "A",
         "n",
         kRegDword,
         {0x05, 0x2A, 0x01, 0x00}},
        {"dword upper-case and short",
         kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"n\"=DWORD:FF\n",
         "A",
         "n",
         kRegDword,
         {0xFF, 0, 0, 0}},
        {"hex is binary",
         kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"b\"=hex:01,02,ff\n",
         "A",
         "b",
         kRegBinary,
         {0x01, 0x02, 0xFF}},
        {"empty hex list", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"b\"=hex:\n", "A", "b", kRegBinary, {}},
        {"hex(1) stored as given, no zero added",
         kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"t\"=hex(1):61,62\n",
         "A",
         "t",
         kRegSz,
         {0x61, 0x62}},
        {"hex(N) with a two-digit type",
         kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"q\"=hex(b):01,00,00,00,00,00,00,00\n",
         "A",
         "q",
         0x0B,
         {1, 0, 0, 0, 0, 0, 0, 0}},
        {"continued byte list",
         kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"m\"=hex(7):61,00,\\\n  62,00,\\\n  00\n\"after\"=\"z\"\n",
         "A",
         "m",
         7,
         {0x61, 0, 0x62, 0, 0}},
        {"line after a continued list is read",
         kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"m\"=hex:01,\\\n  02\n\"after\"=\"z\"\n", "A", "after", kRegSz,
         B("z\0"s)},
        {"default value", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n@=\"d\"\n", "A", "", kRegSz, B("d\0"s)},
        {"names ignore case", kR4 + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mixed Case]\n\"Path\"=\"p\"\n",
         "software\\MIXED case", "pATH", kRegSz, B("p\0"s)},
        {"comments, blanks and spaces around =",
         "\nREGEDIT4\n; c\n\n   [HKEY_LOCAL_MACHINE\\A] ; c\n  \"v\" = dword:00000001 ; c\n",
         "A",
         "v",
         kRegDword,
         {1, 0, 0, 0}},
        {"short root name", kR4 + "[HKLM\\A]\n\"v\"=\"s\"\n", "A", "v", kRegSz, B("s\0"s)},
        {"later value wins and sections merge",
         kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"1\"\n[HKEY_LOCAL_MACHINE\\B]\n[HKEY_LOCAL_MACHINE\\a]"
               "\n\"V\"=\"2\"\n",
         "A", "v", kRegSz, B("2\0"s)},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF" + kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"u\"\n", "A", "v",
         kRegSz, B("u\0"s)},
    };
}

class RegValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RegValueTest, ReadsValue) {
    const ValueCase& c = GetParam();
    auto registry = Registry::Parse(c.file);
    // A fatal check, because the optional is dereferenced on the next line.
    ASSERT_TRUE(registry.has_value());
    const Read read = ReadValue(*registry, c.key, c.name);
    ASSERT_EQ(read.open, RegResult::Success);
    ASSERT_EQ(read.query, RegResult::Success);
    EXPECT_EQ(read.type, c.type);
    EXPECT_EQ(read.data, c.data);
    // ReadValue closes what it opens, so a count above zero would mean that the registry lost
    // track of a closed handle.
    EXPECT_EQ(registry->openKeyCount(), 0u);
}

// Each row becomes a test of its own, numbered by its position in the table. Inserting a row in
// the middle therefore renumbers the tests after it.
INSTANTIATE_TEST_SUITE_P(Syntax, RegValueTest, ::testing::ValuesIn(ValueCases()));

TEST(RegSyntax, Utf16LittleEndianWithByteOrderMark) {
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"caf\u00E9\"\r\n";
    // The byte order mark FF FE says that the low byte of each unit comes first, which is the
    // order the loop below writes.
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        // For é, U+00E9, this appends E9 and the next line appends 00. Writing both halves by hand
        // keeps the test independent of the machine's own byte order.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    auto registry = Registry::Parse(bytes);
    ASSERT_TRUE(registry.has_value());
    // The value comes back as UTF-8, so the single unit 00E9 has become the two bytes C3 A9. The
    // length 6 is given outright because the string would otherwise stop before the zero that
    // belongs to the value.
    EXPECT_EQ(ReadValue(*registry, "A", "v").data, B(std::string("caf\xC3\xA9\0", 6)));
    // One extra byte leaves half a UTF-16 unit at the end, and the whole file is refused rather
    // than the stray byte dropped.
    EXPECT_FALSE(Registry::Parse(bytes + "x").has_value()) << "odd byte count";
}

// Deletions act on what earlier lines of the same file have built up: "drop" is set and then
// removed by the minus sign. The key deletion is spelled a\sub against A\Sub in the section, so it
// must also ignore case.
TEST(RegSyntax, Deletions) {
    auto registry =
        Registry::Parse(kR4 +
                        "[HKEY_LOCAL_MACHINE\\A]\n\"keep\"=\"1\"\n\"drop\"=\"2\"\n\"drop\"=-\n"
                        "[HKEY_LOCAL_MACHINE\\A\\Sub\\Deep]\n\"v\"=\"3\"\n[HKEY_LOCAL_MACHINE\\AB]\n"
                        "[-HKEY_LOCAL_MACHINE\\a\\sub]\n");
    ASSERT_TRUE(registry.has_value());
    EXPECT_EQ(ReadValue(*registry, "A", "keep").query, RegResult::Success);
    EXPECT_EQ(ReadValue(*registry, "A", "drop").query, RegResult::NotFound);
    // A\Sub has no section of its own and exists only as the parent of Deep. Deleting it must take
    // Deep along, which the next check confirms.
    EXPECT_EQ(ReadValue(*registry, "A\\Sub", "v").open, RegResult::NotFound);
    EXPECT_EQ(ReadValue(*registry, "A\\Sub\\Deep", "v").open, RegResult::NotFound);
    EXPECT_EQ(ReadValue(*registry, "AB", "x").open, RegResult::Success)
        << "a sibling with the same prefix stays";
}

// ---- Files that are refused whole ----

struct MalformedCase {
    const char* label;
    std::string file;
};

std::ostream& operator<<(std::ostream& os, const MalformedCase& c) {
    return os << c.label;
}

class RegMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

// Each text is tried twice, from memory and through a file, so that both ways in refuse the same
// input. The result must be no registry at all, not one holding the lines that came before the bad
// one.
TEST_P(RegMalformedTest, IsRefusedAndLooksEmpty) {
    const MalformedCase& c = GetParam();
    EXPECT_FALSE(Registry::Parse(c.file).has_value());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("bad.reg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.file.data(), static_cast<qint64>(c.file.size()));
    // Closing writes out QFile's buffer. Otherwise ReadFile could meet an empty file, which is
    // refused too, and the check would pass for the wrong reason.
    file.close();
    EXPECT_FALSE(Registry::ReadFile(path.toStdString()).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, RegMalformedTest,
    ::testing::Values(
        MalformedCase{"empty file", ""}, MalformedCase{"no header", "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"1\"\n"},
        MalformedCase{"unknown header", "REGEDIT5\n[HKEY_LOCAL_MACHINE\\A]\n"},
        MalformedCase{"value before any key", kR4 + "\"v\"=\"1\"\n[HKEY_LOCAL_MACHINE\\A]\n"},
        MalformedCase{"unknown root", kR4 + "[HKEY_NOWHERE\\A]\n"},
        MalformedCase{"key line without ]", kR4 + "[HKEY_LOCAL_MACHINE\\A\n"},
        MalformedCase{"text after ]", kR4 + "[HKEY_LOCAL_MACHINE\\A] x\n"},
        MalformedCase{"unknown escape", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"C:\\Windows\"\n"},
        MalformedCase{"unterminated text", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"abc\n"},
        MalformedCase{"text after the value", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"abc\" x\n"},
        MalformedCase{"missing =", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\" \"abc\"\n"},
        MalformedCase{"dword of nine digits", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:000000001\n"},
        MalformedCase{"dword without digits", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:xyz\n"},
        MalformedCase{"bad hex byte", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,0g\n"},
        MalformedCase{"bytes without a comma", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01 02\n"},
        MalformedCase{"hex(N) without )", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex(1:61\n"},
        MalformedCase{"continuation at the end", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,\\\n"},
        MalformedCase{"unknown value form", kR4 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=qword:1\n"},
        MalformedCase{"stray line", kR4 + "[HKEY_LOCAL_MACHINE\\A]\nPATH=hardinfo\n"}));

TEST(RegFile, MissingFolderAndTooLargeFilesAreRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(Registry::ReadFile(dir.filePath("missing.reg").toStdString()).has_value());
    // The path of the temporary folder itself: it exists, but it is no file to read.
    EXPECT_FALSE(Registry::ReadFile(dir.path().toStdString()).has_value());

    QFile big(dir.filePath("big.reg"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Well-formed, but far larger than any export: refused before it is read.
    big.write("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n");
    // A semicolon, 1022 letters and a newline make 1024 bytes, so the 17 * 1024 lines below add up
    // to 17 MiB. Comment lines keep the syntax valid, which leaves the size as the reason for the
    // refusal.
    const QByteArray comment = ";" + QByteArray(1022, 'c') + "\n";
    for (int i = 0; i < 17 * 1024; ++i) big.write(comment);
    big.close();
    EXPECT_FALSE(Registry::ReadFile(big.fileName().toStdString()).has_value());
}

// ---- The three operations ----

class RegOperations : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the tests can use the registry
    // without checking it again.
    void SetUp() override {
        // Only the deepest key is named; its parents exist because of it. The value "abcd" takes
        // five bytes with its zero, the number the length checks below depend on.
        auto parsed = Registry::Parse(kR4 +
                                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Shared Tools\\MSINFO]\n"
                                      "\"PATH\"=\"abcd\"\n");
        ASSERT_TRUE(parsed.has_value());
        registry = std::move(*parsed);
    }
    Registry registry;
};

TEST_F(RegOperations, OpenFindsKeysAndTheirParentsOnly) {
    // Starts at a value other than null, so the check after the failed open proves that the call
    // itself reset the handle.
    RegKey key = RegKey{99};
    EXPECT_EQ(registry.RegOpenKeyExA(kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Missing", 0, kKeyRead, &key),
              RegResult::NotFound);
    EXPECT_EQ(key, kNullKey) << "a failed open leaves the null handle";
    EXPECT_EQ(registry.RegOpenKeyExA(kHkeyCurrentUser, "SOFTWARE\\Microsoft", 0, kKeyRead, &key),
              RegResult::NotFound)
        << "another root";
    ASSERT_EQ(registry.RegOpenKeyExA(kHkeyLocalMachine, "SOFTWARE\\Microsoft", 0, kKeyRead, &key),
              RegResult::Success);
    EXPECT_NE(key, kNullKey);

    // A path below an open key.
    RegKey sub = kNullKey;
    // An open key can stand where a root stands, and the path is then taken relative to it.
    ASSERT_EQ(registry.RegOpenKeyExA(key, "Shared Tools\\MSINFO", 0, kKeyRead, &sub), RegResult::Success);
    std::uint32_t length = 0;
    // With no buffer, the query succeeds and only reports the size: four letters and the zero make
    // 5.
    EXPECT_EQ(registry.RegQueryValueExA(sub, "PATH", nullptr, nullptr, nullptr, &length), RegResult::Success);
    EXPECT_EQ(length, 5u);
    // The value belongs to MSINFO. A query on a parent key does not search the keys below it.
    EXPECT_EQ(registry.RegQueryValueExA(key, "PATH", nullptr, nullptr, nullptr, &length),
              RegResult::NotFound);
    EXPECT_EQ(registry.openKeyCount(), 2u);
    EXPECT_EQ(registry.RegCloseKey(sub), RegResult::Success);
    EXPECT_EQ(registry.RegCloseKey(key), RegResult::Success);
    EXPECT_EQ(registry.openKeyCount(), 0u);
}

// The rights are checked at the open, and a request for more than reading is refused as a whole
// rather than cut down to what is allowed. 0x2003F contains all the bits of kKeyRead, 0x20019, and
// is still denied for the others.
TEST_F(RegOperations, OnlyReadRightsAreGranted) {
    RegKey key = kNullKey;
    // The rights asked for by a launcher that opens keys for reading and writing.
    EXPECT_EQ(registry.RegOpenKeyExA(kHkeyLocalMachine, "SOFTWARE", 0, 0x2003F, &key),
              RegResult::AccessDenied);
    EXPECT_EQ(registry.RegOpenKeyExA(kHkeyLocalMachine, "SOFTWARE", 0, kKeySetValue, &key),
              RegResult::AccessDenied);
    EXPECT_EQ(registry.RegOpenKeyExA(kHkeyLocalMachine, "SOFTWARE", 1, kKeyRead, &key),
              RegResult::InvalidParameter);
    // None of the three refused opens may leave a handle behind.
    EXPECT_EQ(registry.openKeyCount(), 0u);
    EXPECT_EQ(kKeyRead, 0x20019u);
    // Asking for less than the full read rights is enough to open a key.
    ASSERT_EQ(registry.RegOpenKeyExA(kHkeyLocalMachine, "SOFTWARE", 0, kKeyQueryValue, &key),
              RegResult::Success);
    registry.RegCloseKey(key);
}

TEST_F(RegOperations, QueryReportsLengthAndMoreData) {
    RegKey key = kNullKey;
    ASSERT_EQ(registry.RegOpenKeyExA(kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", 0,
                                     kKeyRead, &key),
              RegResult::Success);
    // The filler 0xEE does not occur in the value, so any byte that a query writes shows up.
    std::uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    RegType type = kRegNone;

    // On the way in, length is the room in the buffer; on the way out, it is the size the value
    // needs. Here 4 goes in and 5 comes back with MoreData, which tells a caller how much to
    // allocate before asking again.
    std::uint32_t length = 4;  // one short of "abcd" and its zero
    EXPECT_EQ(registry.RegQueryValueExA(key, "PATH", nullptr, &type, buffer, &length), RegResult::MoreData);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(buffer[0], 0xEE) << "nothing copied when the buffer is short";

    length = 5;
    EXPECT_EQ(registry.RegQueryValueExA(key, "path", nullptr, &type, buffer, &length), RegResult::Success);
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(length, 5u);
    // Six bytes are compared although the value has five: the last must still be 0xEE, which shows
    // that the copy stops at the value's end.
    EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{'a', 'b', 'c', 'd', 0, 0xEE}));

    // The reserved argument must be a null pointer. A pointer to a zero is refused as well.
    std::uint32_t reserved = 0;
    EXPECT_EQ(registry.RegQueryValueExA(key, "PATH", &reserved, &type, buffer, &length),
              RegResult::InvalidParameter);
    EXPECT_EQ(registry.RegQueryValueExA(key, "NOPE", nullptr, &type, buffer, &length), RegResult::NotFound);

    EXPECT_EQ(registry.RegCloseKey(key), RegResult::Success);
    EXPECT_EQ(registry.RegQueryValueExA(key, "PATH", nullptr, &type, buffer, &length),
              RegResult::InvalidHandle)
        << "a closed handle";
    // Closing the same handle twice is reported as an error, as is closing the null handle. A
    // predefined root, by contrast, closes with success although this test never opened it.
    EXPECT_EQ(registry.RegCloseKey(key), RegResult::InvalidHandle);
    EXPECT_EQ(registry.RegCloseKey(kNullKey), RegResult::InvalidHandle);
    EXPECT_EQ(registry.RegCloseKey(kHkeyLocalMachine), RegResult::Success);
}

TEST(RegEmpty, EveryLookupFailsCleanly) {
    Registry registry;
    const Read read = ReadValue(registry, "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", "PATH");
    EXPECT_EQ(read.open, RegResult::NotFound);
    RegKey root = kNullKey;
    // An empty path opens the root itself, which works even when the registry holds nothing. The
    // root then has no default value, so the query below finds none.
    ASSERT_EQ(registry.RegOpenKeyExA(kHkeyLocalMachine, "", 0, kKeyRead, &root), RegResult::Success);
    std::uint32_t length = 0;
    EXPECT_EQ(registry.RegQueryValueExA(root, "", nullptr, nullptr, nullptr, &length), RegResult::NotFound);
    registry.RegCloseKey(root);
}

// ---- Where the file is found ----

void WriteReg(const QString& path, const QByteArray& path_value) {
    // Creates the folders above the file, since opening a file for writing does not make them.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The value goes in between the quotes unescaped, so it must contain no quote or backslash, or
    // the file would be malformed. The file is closed and its buffer written out when the QFile
    // goes out of scope.
    file.write("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Shared Tools\\MSINFO]\n\"PATH\"=\"" +
               path_value + "\"\n");
}

class RegLocation : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    // A path inside this test's own temporary folder, which need not exist. It comes as UTF-8
    // bytes, ready to be used in an environment variable.
    QByteArray at(const char* sub) const { return QDir(tmp.path()).filePath(sub).toUtf8(); }
    // The text of PATH in the registry that Load() finds, or "" when none.
    std::string loadedPath() const {
        // Loads afresh at each call, so a test can change the environment or the files and ask
        // again. The "installed" folder is passed as the place to look last.
        Registry registry = Registry::Load(at("installed").toStdString());
        const Read read = ReadValue(registry, "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", "PATH");
        // Drops the terminating zero, so the ten stored bytes of "from-home" give nine characters.
        // Testing for empty data first matters, because end() - 1 is not valid on an empty vector.
        return read.data.empty() ? std::string() : std::string(read.data.begin(), read.data.end() - 1);
    }
    QTemporaryDir tmp;
};

TEST_F(RegLocation, XdgOrder) {
    WriteReg(at("home/humtone/registry.reg"), "from-home");
    WriteReg(at("sys1/humtone/registry.reg"), "from-sys1");
    WriteReg(at("sys2/humtone/registry.reg"), "from-sys2");
    // A file named by this variable wins over the whole search, so it has to be unset for the
    // folder order to show.
    testing::EnvVar named("HUMTONE_REGISTRY", std::nullopt);
    testing::EnvVar home("HOME", at("nohome"));

    {
        testing::EnvVar config_home("XDG_CONFIG_HOME", at("home"));
        testing::EnvVar dirs("XDG_CONFIG_DIRS", at("sys1") + ":" + at("sys2"));
        EXPECT_EQ(loadedPath(), "from-home");
    }
    {
        // The folder "empty" is never created, so the search moves on to the system folders. There
        // the relative entry is ignored, "none" does not exist, and sys2 now stands before sys1:
        // the order of the list decides, not the names.
        testing::EnvVar config_home("XDG_CONFIG_HOME", at("empty"));
        testing::EnvVar dirs("XDG_CONFIG_DIRS",
                             "relative/ignored:" + at("none") + ":" + at("sys2") + ":" + at("sys1"));
        EXPECT_EQ(loadedPath(), "from-sys2");
    }
    {
        // Without XDG_CONFIG_HOME, ~/.config is the user's folder.
        WriteReg(at("nohome/.config/humtone/registry.reg"), "from-dot-config");
        testing::EnvVar config_home("XDG_CONFIG_HOME", std::nullopt);
        testing::EnvVar dirs("XDG_CONFIG_DIRS", at("sys1"));
        EXPECT_EQ(loadedPath(), "from-dot-config");
    }
    {
        // The file under nohome/.config is still there from the block above. Setting
        // XDG_CONFIG_HOME, even to a folder that does not exist, keeps ~/.config out of the
        // search.
        testing::EnvVar config_home("XDG_CONFIG_HOME", at("empty"));
        testing::EnvVar dirs("XDG_CONFIG_DIRS", at("none"));
        EXPECT_FALSE(Registry::FindFile(at("installed").toStdString()).has_value());
        EXPECT_EQ(loadedPath(), "");
        // Installed under a prefix whose configuration is outside every XDG folder: found there last.
        WriteReg(at("installed/humtone/registry.reg"), "from-installed");
        EXPECT_EQ(loadedPath(), "from-installed");
        // With both files present, the system folder wins over the installed one, so the installed
        // file serves only when the XDG folders give nothing.
        testing::EnvVar more_dirs("XDG_CONFIG_DIRS", at("none") + ":" + at("sys2"));
        EXPECT_EQ(loadedPath(), "from-sys2");
    }
}

TEST_F(RegLocation, NamedFileWinsEvenWhenMissingOrBroken) {
    WriteReg(at("home/humtone/registry.reg"), "from-home");
    WriteReg(at("named.reg"), "from-named");
    // The user's folder holds a good file throughout. The empty results below therefore show that
    // a named file which fails is not replaced by the next one in the search.
    testing::EnvVar config_home("XDG_CONFIG_HOME", at("home"));
    {
        testing::EnvVar named("HUMTONE_REGISTRY", at("named.reg"));
        EXPECT_EQ(loadedPath(), "from-named");
    }
    {
        testing::EnvVar named("HUMTONE_REGISTRY", at("missing.reg"));
        EXPECT_EQ(loadedPath(), "");
    }
    {
        QFile broken(QString::fromUtf8(at("broken.reg")));
        // The text written below lacks its closing quote, so the file exists and can be read, but
        // its syntax is refused.
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write(
            "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Shared Tools\\MSINFO]\n\"PATH\"=\"x\n");
        broken.close();
        testing::EnvVar named("HUMTONE_REGISTRY", at("broken.reg"));
        EXPECT_EQ(loadedPath(), "");
    }
}

// A FIFO, a device or a folder where the user's file would be counts as no file there: the search
// goes on to the system's file, and nothing is opened that could wait.
TEST_F(RegLocation, ANodeThatIsNoRegularFileIsPassedOver) {
    WriteReg(at("sys1/humtone/registry.reg"), "from-sys1");
    testing::EnvVar named("HUMTONE_REGISTRY", std::nullopt);
    testing::EnvVar dirs("XDG_CONFIG_DIRS", at("sys1"));
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(at("fifo/humtone"))));
    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does here. A search that simply opened the file would hang.
    ASSERT_EQ(::mkfifo(at("fifo/humtone/registry.reg").constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(at("device/humtone"))));
    // The link leads to a device that yields zeros without end, so its kind has to be judged by
    // what the link points to.
    ASSERT_EQ(::symlink("/dev/zero", at("device/humtone/registry.reg").constData()), 0);
    // The last part of this path is a folder too, so something named registry.reg exists but is no
    // file.
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(at("folder/humtone/registry.reg"))));
    for (const char* place : {"fifo", "device", "folder"}) {
        testing::EnvVar config_home("XDG_CONFIG_HOME", at(place));
        EXPECT_EQ(loadedPath(), "from-sys1") << place;
    }
    // Named outright, a FIFO is a file that cannot be read: an empty registry, at once.
    testing::EnvVar named_fifo("HUMTONE_REGISTRY", at("fifo/humtone/registry.reg"));
    EXPECT_EQ(loadedPath(), "");
}

TEST(RegDefaultFile, NamesHardinfo) {
    const QByteArray source_dir = qgetenv("HUMTONE_SOURCE_DIR");
    // The test needs the source tree, so without the variable it is skipped, not failed.
    if (source_dir.isEmpty()) GTEST_SKIP() << "HUMTONE_SOURCE_DIR is not set";
    // Read by its path and not through Load(), so the user's own settings and files cannot change
    // the result.
    auto registry = Registry::ReadFile(std::string(source_dir.constData()) + "/platform/data/registry.reg");
    ASSERT_TRUE(registry.has_value());
    const Read read = ReadValue(*registry, "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", "PATH");
    EXPECT_EQ(read.type, kRegSz);
    // Eight letters and the zero make the 9 given here. Without the length, the string would end
    // before the zero and not match the stored bytes.
    EXPECT_EQ(read.data, B(std::string("hardinfo\0", 9)));
}

}  // namespace
}  // namespace humtone::platform
