// The system information launcher (StartSysInfo, GetKeyValue) and the program start and file test
// beneath it. Programs are small scripts that the test writes; each one leaves a marker file that
// names it and its arguments.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/toolkit/program_launch.h"
#include "support/fixtures.h"
#include "ui/windows/sys_info.h"

namespace humtone {
namespace {

// Every modal message box that appears while it lives: what it showed, then closed with OK.
class BoxWatcher {
  public:
    // The fields stand in the order that poll() fills them with a braced list, so a field moved or
    // inserted here must be moved there too.
    struct Box {
        QString text;
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        qsizetype button_count = 0;
    };

    // A modal box holds up the code that opened it until it closes, so the test cannot answer it
    // from its own next line. The timer ticks inside the box's event loop instead; the watcher
    // must therefore exist before the call that may open a box.
    BoxWatcher() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { poll(); });
        timer_.start();
    }
    const std::vector<Box>& boxes() const { return boxes_; }

  private:
    void poll() {
        // The cast gives null both when nothing modal is open and when the modal widget is no
        // message box, so other dialogs are left alone.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box can still be the active one at the next tick, 10 ms later. The mark on the box
        // itself keeps it from being recorded twice, which would spoil the count of messages.
        if (box == nullptr || box->property("humtone_seen").toBool()) return;
        box->setProperty("humtone_seen", true);
        // Recorded before the click, because closing may destroy the box. standardButtons() leaves
        // out custom buttons while buttons() lists them as well, so the separate count reveals an
        // extra one.
        boxes_.push_back(
            {box->text(), box->windowTitle(), box->icon(), box->standardButtons(), box->buttons().size()});
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            box->reject();  // never leave the test hanging; the button check fails instead
        }
    }

    QTimer timer_;
    std::vector<Box> boxes_;
};

// A folder of test programs. Each script writes "tag", its own name ($0) and its arguments, one
// a line, to the folder's marker file, renaming it into place so that it is seen whole.
class Programs {
  public:
    // The marker lies inside the temporary folder, so each Programs object starts without one and
    // the folder's removal takes it away.
    Programs() {
        EXPECT_TRUE(dir_.isValid());
        marker_ = path("started");
    }

    QString dir() const { return dir_.path(); }
    QString path(const QString& sub) const { return QDir(dir_.path()).filePath(sub); }

    // Creates the parent folders as needed and returns the full path, which callers use both to
    // start the script and to compare with the name it reports.
    QString script(const QString& sub, const QString& tag, bool executable = true) const {
        const QString file = path(sub);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        // Both place marks are filled in one pass, so a "%2" inside the folder's path would stay
        // as it is, and "%s" is no place mark to arg(). The marker path and the tag stand in
        // single quotes in the script and so must not contain one.
        out.write(
            QStringLiteral(
                "#!/bin/sh\nm='%1'\n{ printf '%s\\n' '%2' \"$0\"; for a; do printf '%s\\n' \"$a\"; done; } "
                "> \"$m.$$\" && mv \"$m.$$\" \"$m\"\n")
                .arg(marker_, tag)
                .toUtf8());
        // Closing writes out the buffered text and gives up the write handle; Linux refuses to run
        // a file that is still open for writing.
        out.close();
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable) permissions |= QFile::ExeOwner;
        out.setPermissions(permissions);
        return file;
    }

    // The marker's lines (tag, program, arguments...) once a script has run; nothing if none ran
    // within a generous bound.
    std::optional<QStringList> waitForStart() const {
        // qWaitFor keeps handling events while it waits and returns as soon as the marker exists,
        // so the 30 seconds are spent only when no script ran.
        if (!QTest::qWaitFor([this] { return QFileInfo::exists(marker_); }, 30000)) return std::nullopt;
        QFile in(marker_);
        if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
        QStringList lines = QString::fromUtf8(in.readAll()).split(u'\n');
        // Each line ends in a line feed, so the split leaves one empty piece at the end. Only that
        // one is dropped: an empty last argument gives "a\n\n", which splits into "a", "", "" and
        // rightly keeps one "".
        if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
        return lines;
    }

  private:
    QTemporaryDir dir_;
    QString marker_;
};

// ---- GetKeyValue ----

struct KeyValueCase {
    const char* label;
    std::string value_line;  // the line for value "V" of key SOFTWARE\T, or "" for none
    const char* key;
    QString entry;  // KeyVal on entry
    // Compared together with the text left in KeyVal, since the same result can go with a changed
    // or an unchanged KeyVal.
    ui::KeyValueResult result;
    QString expected;
};

// Lets the test framework print a failing case by its label instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const KeyValueCase& c) {
    return os << c.label;
}

// Writes bytes as the registry file's hex lists want them: "ab" becomes "61,62", with no comma at
// the end.
std::string HexList(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // Plain char may be signed. Without the cast a byte such as 0xC3 would be negative, and
        // the shift would give an index in front of the digit table.
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty()) out += ',';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::vector<KeyValueCase> KeyValueCases() {
    using ui::KeyValueResult;
    // Quoted text is stored with a terminating zero, so 1023 letters make 1024 bytes, the largest
    // size accepted, and 1024 letters make 1025, one too many. Given as a hex list the same 1024
    // letters carry no zero and just fit.
    const std::string a1023(1023, 'a');
    const std::string a1024(1024, 'a');
    // KeyVal follows the result: NotFound empties it, Error leaves it, and Found replaces it
    // unless the type is neither text nor dword. Dword bytes run from low to high and absent high
    // ones count as zero: 05,2a,01 is 5 + 42 * 256 + 1 * 65536 = 76293, the same as
    // dword:00012a05.
    return {
        {"text loses its terminating zero", "\"V\"=\"abc\"", "SOFTWARE\\T", "", KeyValueResult::Found, "abc"},
        {"text without a zero keeps its last character", "\"V\"=hex(1):61,62,63", "SOFTWARE\\T", "",
         KeyValueResult::Found, "abc"},
        {"only the last zero goes", "\"V\"=hex(1):61,62,00,00", "SOFTWARE\\T", "", KeyValueResult::Found,
         QString::fromLatin1("ab\0", 3)},
        {"a zero alone is empty text", "\"V\"=\"\"", "SOFTWARE\\T", "old", KeyValueResult::Found, ""},
        {"UTF-8 text", "\"V\"=\"caf\xC3\xA9\"", "SOFTWARE\\T", "", KeyValueResult::Found,
         QString::fromUtf8("caf\xC3\xA9")},
        {"dword in decimal", "\"V\"=dword:00012a05", "SOFTWARE\\T", "", KeyValueResult::Found, "76293"},
        {"dword zero", "\"V\"=dword:00000000", "SOFTWARE\\T", "", KeyValueResult::Found, "0"},
        {"dword is unsigned", "\"V\"=dword:80000000", "SOFTWARE\\T", "", KeyValueResult::Found, "2147483648"},
        {"dword maximum", "\"V\"=dword:ffffffff", "SOFTWARE\\T", "", KeyValueResult::Found, "4294967295"},
        {"dword replaces what KeyVal held", "\"V\"=dword:0000002a", "SOFTWARE\\T", "9", KeyValueResult::Found,
         "42"},
        {"short dword data", "\"V\"=hex(4):05,2a,01", "SOFTWARE\\T", "", KeyValueResult::Found, "76293"},
        {"other type leaves KeyVal", "\"V\"=hex:2f,62", "SOFTWARE\\T", "keep", KeyValueResult::Found, "keep"},
        {"1024 bytes with the zero", "\"V\"=\"" + a1023 + "\"", "SOFTWARE\\T", "", KeyValueResult::Found,
         QString::fromStdString(a1023)},
        {"1024 bytes without a zero", "\"V\"=hex(1):" + HexList(a1024), "SOFTWARE\\T", "",
         KeyValueResult::Found, QString::fromStdString(a1024)},
        {"1025 bytes is missing", "\"V\"=\"" + a1024 + "\"", "SOFTWARE\\T", "old", KeyValueResult::NotFound,
         ""},
        {"empty data is an error", "\"V\"=hex(1):", "SOFTWARE\\T", "keep", KeyValueResult::Error, "keep"},
        {"empty dword data is an error", "\"V\"=hex(4):", "SOFTWARE\\T", "keep", KeyValueResult::Error,
         "keep"},
        {"missing value", "\"W\"=\"x\"", "SOFTWARE\\T", "old", KeyValueResult::NotFound, ""},
        {"missing key", "\"V\"=\"x\"", "SOFTWARE\\Other", "old", KeyValueResult::NotFound, ""},
        {"names ignore case", "\"v\"=\"x\"", "software\\t", "", KeyValueResult::Found, "x"},
    };
}

class GetKeyValueTest : public ::testing::TestWithParam<KeyValueCase> {};

TEST_P(GetKeyValueTest, ReadsAsText) {
    const KeyValueCase& c = GetParam();
    auto registry =
        platform::Registry::Parse("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n" + c.value_line + "\n");
    ASSERT_TRUE(registry.has_value());
    // Passed in filled and changed in place, so a case with "old" or "keep" can tell emptied from
    // untouched.
    QString key_val = c.entry;
    const QString key_name = QString::fromLatin1(c.key);
    const QString value_name = QStringLiteral("V");
    EXPECT_EQ(ui::GetKeyValue(*registry, platform::kHkeyLocalMachine, key_name, value_name, key_val),
              c.result);
    EXPECT_EQ(key_val, c.expected);
    EXPECT_EQ(registry->openKeyCount(), 0u) << "the key is closed on every path";
}

INSTANTIATE_TEST_SUITE_P(Values, GetKeyValueTest, ::testing::ValuesIn(KeyValueCases()));

// ---- StartSysInfo ----

struct LaunchCase {
    const char* label;
    // The registry file; placeholders: {FIRST} a program, {FIRSTHEX} its name as a byte list,
    // {LONG1023}/{LONG1024} its name padded with slashes to 1023/1024 bytes, {DIR} a folder holding
    // MSINFO32.EXE, {BLANKDIR} the same with a blank in its name, {EMPTYDIR} a folder without it,
    // {ISDIR} a folder whose MSINFO32.EXE is a folder. nullptr: no file at all.
    const char* reg;
    // Compared with the first line of the marker, which shows which of the scripts ran and not
    // merely that one did.
    const char* started_tag;  // the program that must run, or nullptr for the message
    std::vector<QString> arguments = {};
    // The old PATH stays behind the added folder, because the scripts themselves need it to find
    // mv.
    bool programs_on_path = false;  // put the folder of "humtone-probe" and "76293" on PATH
};

std::ostream& operator<<(std::ostream& os, const LaunchCase& c) {
    return os << c.label;
}

// These are macros because neighbouring string literals are joined at compile time, which lets
// each case keep its whole file as one const char*.
#define HEAD "REGEDIT4\n"
#define FIRST_KEY "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Shared Tools\\MSINFO]\n"
#define SECOND_KEY "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Shared Tools Location]\n"
// A second key that works. Placed after a first key, it makes the outcome telling: "msinfo" means
// the launcher went on to it, a message means it did not.
#define SECOND_OK SECOND_KEY "\"MSINFO\"=\"{DIR}\"\n"

// The second key is used only when the first value counts as missing: no key, no PATH, or more
// than 1024 bytes. A first value that is there but useless, such as empty text, no data, binary or
// the name of no program, ends in the message. In the malformed case the closing quote is missing
// from the second key only, yet the sound first key is not used either.
const LaunchCase kLaunchCases[] = {
    {"first key present wins", HEAD FIRST_KEY "\"PATH\"=\"{FIRST}\"\n" SECOND_OK, "first"},
    {"first key absent, folder of the second", HEAD SECOND_OK, "msinfo"},
    {"first key without PATH", HEAD FIRST_KEY "\"OTHER\"=\"{FIRST}\"\n" SECOND_OK, "msinfo"},
    {"folder with a blank", HEAD SECOND_KEY "\"MSINFO\"=\"{BLANKDIR}\"\n", "msinfo-blank"},
    {"text stored without a zero", HEAD FIRST_KEY "\"PATH\"=hex(1):{FIRSTHEX}\n", "first"},
    {"text bytes with a zero", HEAD FIRST_KEY "\"PATH\"=hex(1):{FIRSTHEX},00\n", "first"},
    {"1024-byte value", HEAD FIRST_KEY "\"PATH\"=\"{LONG1023}\"\n", "first"},
    {"1025-byte value counts as missing", HEAD FIRST_KEY "\"PATH\"=\"{LONG1024}\"\n" SECOND_OK, "msinfo"},
    {"arguments, no shell",
     HEAD FIRST_KEY "\"PATH\"=\"{FIRST} one $HOME * ;ls \\\"two words\\\"\"\n",
     "first",
     {"one", "$HOME", "*", ";ls", "two words"}},
    {"bare name found on PATH", HEAD FIRST_KEY "\"PATH\"=\"humtone-probe\"\n", "on-path", {}, true},
    {"dword names a program by its decimal text",
     HEAD FIRST_KEY "\"PATH\"=dword:00012a05\n",
     "dword",
     {},
     true},

    {"both keys absent", HEAD "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Else]\n\"PATH\"=\"{FIRST}\"\n", nullptr},
    {"folder without MSINFO32.EXE", HEAD SECOND_KEY "\"MSINFO\"=\"{EMPTYDIR}\"\n", nullptr},
    {"MSINFO32.EXE is a folder", HEAD SECOND_KEY "\"MSINFO\"=\"{ISDIR}\"\n", nullptr},
    {"first names no program, second not tried", HEAD FIRST_KEY "\"PATH\"=\"{EMPTYDIR}/none\"\n" SECOND_OK,
     nullptr},
    {"first is empty text, second not tried", HEAD FIRST_KEY "\"PATH\"=\"\"\n" SECOND_OK, nullptr},
    {"first has no data, second not tried", HEAD FIRST_KEY "\"PATH\"=hex(1):\n" SECOND_OK, nullptr},
    {"first is binary, second not tried", HEAD FIRST_KEY "\"PATH\"=hex:2f,62\n" SECOND_OK, nullptr},
    {"1025-byte value and no second key", HEAD FIRST_KEY "\"PATH\"=\"{LONG1024}\"\n", nullptr},
    {"program not executable", HEAD FIRST_KEY "\"PATH\"=\"{EMPTYDIR}/plain\"\n", nullptr},
    {"malformed file", HEAD FIRST_KEY "\"PATH\"=\"{FIRST}\"\n" SECOND_KEY "\"MSINFO\"=\"{DIR}\n", nullptr},
    {"no file", nullptr, nullptr},
};

class StartSysInfoTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(StartSysInfoTest, StartsOrSaysSo) {
    const LaunchCase& c = GetParam();
    Programs programs;
    // Every script is written for every case, so a wrong choice by the launcher shows up as
    // another tag rather than as a missing program.
    const QString first = programs.script("first.sh", "first");
    programs.script("tools/MSINFO32.EXE", "msinfo");
    programs.script("my tools/MSINFO32.EXE", "msinfo-blank");
    programs.script("bin/humtone-probe", "on-path");
    programs.script("bin/76293", "dword");
    programs.script("empty/plain", "plain", /*executable=*/false);
    QDir().mkpath(programs.path("isdir/MSINFO32.EXE"));

    // Fills up with slashes between the folder and the name, which the system reads as a single
    // one, so the long path still names first.sh. With a folder of 20 characters and the 9 of
    // "/first.sh", a length of 1023 takes 994 slashes.
    auto padded = [&](qsizetype length) {
        const QString name = QStringLiteral("/first.sh");
        return programs.dir() + QString(length - programs.dir().size() - name.size(), u'/') + name;
    };
    // padded() counts UTF-16 units while the registry limit counts bytes. The two agree only if
    // the folder's path is plain ASCII, which this line makes sure of.
    ASSERT_EQ(padded(1023).toUtf8().size(), 1023);

    const QString reg_path = programs.path("registry.reg");
    // Without a text no file is written, but the variable below still names the path, so that case
    // meets a file that does not exist.
    if (c.reg != nullptr) {
        QString text = QString::fromUtf8(c.reg);
        // The braces belong to the search text, so {FIRST} cannot match inside {FIRSTHEX}, nor
        // {DIR} inside {BLANKDIR}, whatever the order of the replacements.
        text.replace("{FIRSTHEX}", QString::fromStdString(HexList(first.toStdString())))
            .replace("{FIRST}", first)
            .replace("{LONG1023}", padded(1023))
            .replace("{LONG1024}", padded(1024))
            .replace("{DIR}", programs.path("tools"))
            .replace("{BLANKDIR}", programs.path("my tools"))
            .replace("{EMPTYDIR}", programs.path("empty"))
            .replace("{ISDIR}", programs.path("isdir"));
        QFile file(reg_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    testing::EnvVar named("HUMTONE_REGISTRY", reg_path.toUtf8());
    // Declared outside the if so that it lives until the end of the test, past the start of the
    // program.
    std::optional<testing::EnvVar> path;
    if (c.programs_on_path) path.emplace("PATH", programs.path("bin").toUtf8() + ":" + qgetenv("PATH"));

    BoxWatcher watcher;
    ui::StartSysInfo(nullptr);

    if (c.started_tag == nullptr) {
        ASSERT_EQ(watcher.boxes().size(), 1u) << "exactly one message";
        const BoxWatcher::Box& box = watcher.boxes().front();
        EXPECT_EQ(box.text, QStringLiteral("System Information Is Unavailable At This Time"));
        EXPECT_EQ(box.title, QStringLiteral("Humtone 1.0"));
        EXPECT_EQ(box.icon, QMessageBox::NoIcon);
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
        EXPECT_EQ(box.button_count, 1);
        return;
    }
    EXPECT_TRUE(watcher.boxes().empty()) << "no message when a program starts";
    const auto lines = programs.waitForStart();
    ASSERT_TRUE(lines.has_value()) << "the program did not run";
    ASSERT_GE(lines->size(), 2);
    EXPECT_EQ(lines->at(0), QString::fromLatin1(c.started_tag));
    if (QString::fromLatin1(c.started_tag) == "msinfo") {
        EXPECT_EQ(lines->at(1), programs.path("tools") + "/MSINFO32.EXE") << "the folder joined with '/'";
    }
    // Skips the tag and the program's name. For cases without arguments the list is empty, so this
    // also proves that nothing extra was passed.
    EXPECT_EQ(lines->mid(2), QStringList(c.arguments.begin(), c.arguments.end()));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StartSysInfoTest, ::testing::ValuesIn(kLaunchCases));

// ---- Program start and file test ----

TEST(StartProgram, RunsWithoutAShellAndReportsFailures) {
    Programs programs;
    const QString script = programs.script("my dir/run me.sh", "run");
    programs.script("plain.sh", "plain", /*executable=*/false);

    using platform::StartResult;
    EXPECT_EQ(platform::StartProgram(""), StartResult::NoProgram);
    EXPECT_EQ(platform::StartProgram("   "), StartResult::NoProgram);
    // Read as a C string, this text would end at the zero and name the existing script, so it must
    // be refused rather than cut short.
    EXPECT_EQ(platform::StartProgram(script + QChar(u'\0') + "x"), StartResult::NoProgram);
    EXPECT_EQ(platform::StartProgram(programs.path("missing")), StartResult::NotFound);
    EXPECT_EQ(platform::StartProgram("humtone-no-such-program-anywhere"), StartResult::NotFound);
    EXPECT_EQ(platform::StartProgram(programs.path("plain.sh")), StartResult::NotExecutable);
    ASSERT_TRUE(QDir().mkpath(programs.path("folder")));
    // A folder usually carries the execute permission too, where it means search, so that
    // permission alone does not make a program.
    EXPECT_EQ(platform::StartProgram(programs.path("folder")), StartResult::NotExecutable);
    // Unquoted, a name with blanks and arguments splits at the blank: "/.../my" does not exist.
    EXPECT_EQ(platform::StartProgram(script + " arg"), StartResult::NotFound);

    // With the name in quotes the blanks stay in it. A shell would run id and redirect to a file
    // here; the marker must show these words unchanged as four arguments.
    ASSERT_EQ(platform::StartProgram(QStringLiteral("\"") + script + "\" $(id) `id` > out"),
              StartResult::Started);
    const auto lines = programs.waitForStart();
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, (QStringList{"run", script, "$(id)", "`id`", ">", "out"}));
}

// A path with blanks needs no quotes as long as the whole text names a file. Add " arg", as the
// test above does, and the whole names nothing, so the text is split at its blanks.
TEST(StartProgram, WholeTextNamingAFileIsThatProgram) {
    Programs programs;
    const QString script = programs.script("my dir/run me.sh", "run");
    ASSERT_EQ(platform::StartProgram(script), platform::StartResult::Started);
    const auto lines = programs.waitForStart();
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, (QStringList{"run", script}));
}

TEST(IsOrdinaryFile, RegularVisibleFilesOnly) {
    Programs programs;
    const QString file = programs.script("f", "f");
    const QString hidden = programs.script(".hidden", "h");
    const QString in_hidden_folder = programs.script(".folder/f", "f");
    // The link leads to a visible regular file and has a visible name itself, so it counts as
    // ordinary.
    QFile::link(file, programs.path("link"));

    EXPECT_TRUE(platform::IsOrdinaryFile(file));
    EXPECT_TRUE(platform::IsOrdinaryFile(in_hidden_folder)) << "only the file's own name counts";
    EXPECT_TRUE(platform::IsOrdinaryFile(programs.path("link")));
    EXPECT_FALSE(platform::IsOrdinaryFile(hidden));
    EXPECT_FALSE(platform::IsOrdinaryFile(programs.path(".folder")));
    EXPECT_FALSE(platform::IsOrdinaryFile(programs.path("missing")));
    EXPECT_FALSE(platform::IsOrdinaryFile(""));
}

}  // namespace
}  // namespace humtone
