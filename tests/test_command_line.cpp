#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "app/command_line.h"
#include "app/tone_report.h"
#include "platform/system/display_check.h"
#include "platform/system/shown_argument.h"
#include "support/program_run.h"

namespace humtone::app {
namespace {

struct Case {
    std::vector<std::string> args;
    bool ok;
    Mode mode;
    ports::SpeakerKind speaker;
    std::string argument;
};

TEST(CommandLine, ModesDevicesAndErrors) {
    using K = ports::SpeakerKind;
    const Case cases[] = {
        {{}, true, Mode::Window, K::Auto, ""},
        {{"--speaker=trace"}, true, Mode::Window, K::Trace, ""},
        {{"--speaker=trace:/tmp/t.txt"}, true, Mode::Window, K::Trace, "/tmp/t.txt"},
        {{"--speaker=pcspkr:/dev/input/event3"}, true, Mode::Window, K::Pcspkr, "/dev/input/event3"},
        {{"--speaker=emulated", "tone", "1000"}, true, Mode::Tone, K::Emulated, ""},
        {{"tone", "1000", "500", "--speaker=ports"}, true, Mode::Tone, K::Ports, ""},
        {{"tone", "-5"}, true, Mode::Tone, K::Auto, ""},  // a value, not an option: the check refuses it
        {{"sweep", "1200", "2400", "100", "10"}, true, Mode::Sweep, K::Auto, ""},
        {{"--speaker=list"}, true, Mode::ListSpeakers, K::List, ""},
        {{"-platform", "offscreen"}, true, Mode::Window, K::Auto, ""},
        {{"-session", "1a2b", "-style", "fusion", "-reverse"}, true, Mode::Window, K::Auto, ""},
        {{"-platform", "offscreen", "tone", "1000"}, true, Mode::Tone, K::Auto, ""},
        {{"--version"}, true, Mode::Version, K::Auto, ""},
        {{"-V"}, true, Mode::Version, K::Auto, ""},
        {{"-h"}, true, Mode::Help, K::Auto, ""},
        {{"tone", "1000", "-V"}, true, Mode::Version, K::Auto, ""},
        {{"tone", "1000", "-.5"}, true, Mode::Tone, K::Auto, ""},
        // Unknown options, with one dash or two, never open the window.
        {{"-x"}, false, Mode::Window, K::Auto, ""},
        {{"-v"}, false, Mode::Window, K::Auto, ""},
        {{"-help"}, false, Mode::Window, K::Auto, ""},
        {{"-version"}, false, Mode::Window, K::Auto, ""},
        {{"-platform"}, false, Mode::Window, K::Auto, ""},
        {{"-display", "--trace=x"}, false, Mode::Window, K::Auto, ""},
        {{"-x", "offscreen"}, false, Mode::Window, K::Auto, ""},
        {{"--platform", "offscreen"}, false, Mode::Window, K::Auto, ""},
        {{"tone", "1000", "-x"}, false, Mode::Window, K::Auto, ""},
        {{"sweep", "1200", "2400", "100", "10", "-verbose"}, false, Mode::Window, K::Auto, ""},
        {{"beep", "-x"}, false, Mode::Window, K::Auto, ""},
        {{"offscreen"}, false, Mode::Window, K::Auto, ""},
        {{"--help", "--bogus"}, true, Mode::Help, K::Auto, ""},
        {{"--bogus"}, false, Mode::Window, K::Auto, ""},
        {{"--speaker=bogus"}, false, Mode::Window, K::Auto, ""},
        {{"--speaker=emulated:x"}, false, Mode::Window, K::Auto, ""},
        {{"--speaker=trace:"}, false, Mode::Window, K::Auto, ""},
        {{"--trace="}, false, Mode::Window, K::Auto, ""},
        {{"beep"}, true, Mode::Beep, K::Auto, ""},
        {{"beep", "-f", "1000", "-v"}, true, Mode::Version, K::Auto, ""},
        {{"beep", "-h"}, true, Mode::Help, K::Auto, ""},
        {{"beep", "--speaker=list"}, true, Mode::ListSpeakers, K::List, ""},
        {{"--speaker=ports", "beep", "-n", "--new"}, true, Mode::Beep, K::Ports, ""},
        {{"beep", "1000"}, false, Mode::Window, K::Auto, ""},
        {{"beep", "-l"}, false, Mode::Window, K::Auto, ""},
        {{"beep", "-D", "-1"}, false, Mode::Window, K::Auto, ""},
        {{"beep", "-r", "-1"}, false, Mode::Window, K::Auto, ""},
        {{"beep", "-f", "1,5"}, false, Mode::Window, K::Auto, ""},
        {{"beep", "-l", "0.4"}, false, Mode::Window, K::Auto, ""},
        {{"beep", "-l", "65001"}, false, Mode::Window, K::Auto, ""},
        {{"beep", "-l", "0"}, true, Mode::Beep, K::Auto, ""},
        {{"beep", "-l", "65000"}, true, Mode::Beep, K::Auto, ""},
        {{"tone", "1000", "--output="}, false, Mode::Window, K::Auto, ""},
        {{"tone", "1000", "--rate=7999"}, false, Mode::Window, K::Auto, ""},
        {{"tone", "1000", "--format=s8"}, false, Mode::Window, K::Auto, ""},
        {{"--output=x.wav"}, false, Mode::Window, K::Auto, ""},
        {{"--verbose"}, false, Mode::Window, K::Auto, ""},
        {{"tone"}, false, Mode::Window, K::Auto, ""},
        {{"tone", "1", "2", "3"}, false, Mode::Window, K::Auto, ""},
        {{"sweep", "1200", "2400", "100"}, false, Mode::Window, K::Auto, ""},
        // A value option takes one value: given twice, it is refused rather than the first forgotten.
        {{"tone", "1000", "--output=a.wav", "--output=b.wav"}, false, Mode::Window, K::Auto, ""},
        {{"--speaker=silent", "--speaker=trace"}, false, Mode::Window, K::Auto, ""},
        {{"--trace=a", "tone", "1000", "--trace=a"}, false, Mode::Window, K::Auto, ""},
        {{"tone", "1000", "--rate=8000", "--rate=8000"}, false, Mode::Window, K::Auto, ""},
        {{"play", "C", "--format=s16", "--format=s24"}, false, Mode::Window, K::Auto, ""},
        {{"beep", "--output=a.wav", "-n", "--output=b.wav"}, false, Mode::Window, K::Auto, ""},
        {{"play", "--file=a", "--file=b"}, false, Mode::Window, K::Auto, ""},
        {{"tone", "1000", "--verbose", "--verbose"}, true, Mode::Tone, K::Auto, ""},
        {{"beep", "-f", "200", "-f", "300"}, true, Mode::Beep, K::Auto, ""},  // beep's own: the last wins
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + ' ';
        SCOPED_TRACE(joined);
        const ParseResult r = ParseCommandLine(c.args);
        ASSERT_EQ(r.command_line.has_value(), c.ok) << r.error;
        if (!c.ok) {
            EXPECT_FALSE(r.error.empty());
            EXPECT_EQ(r.error.find('\n'), std::string::npos);  // one line
            continue;
        }
        EXPECT_EQ(r.command_line->mode, c.mode);
        EXPECT_EQ(r.command_line->speaker.kind, c.speaker);
        EXPECT_EQ(r.command_line->speaker.argument, c.argument);
    }
}

// HUMTONE_SPEAKER chooses the device where --speaker does not, and "list" lists as --speaker=list does.
TEST(CommandLine, TheSpeakerFromTheEnvironment) {
    using K = ports::SpeakerKind;
    struct EnvironmentCase {
        std::vector<std::string> args;
        std::string environment;
        std::optional<Mode> mode;  // empty: refused
        K speaker;
    };
    const EnvironmentCase cases[] = {
        {{}, "list", Mode::ListSpeakers, K::List},
        {{"tone", "1000"}, "list", Mode::ListSpeakers, K::List},
        {{"beep", "-f", "500"}, "list", Mode::ListSpeakers, K::List},
        {{"--speaker=silent"}, "list", Mode::Window, K::Silent},
        {{"beep"}, "pcspkr:/dev/input/event5", Mode::Beep, K::Pcspkr},
        {{"tone", "1000"}, "", Mode::Tone, K::Auto},
        {{"--help"}, "bogus", Mode::Help, K::Auto},
        {{}, "bogus", std::nullopt, K::Auto},
        {{"beep"}, "trace:", std::nullopt, K::Auto},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE("HUMTONE_SPEAKER=" + c.environment + " " + (c.args.empty() ? "" : c.args.front()));
        const ParseResult r = ParseCommandLine(c.args, c.environment);
        ASSERT_EQ(r.command_line.has_value(), c.mode.has_value()) << r.error;
        if (!c.mode) {
            EXPECT_NE(r.error.find("HUMTONE_SPEAKER"), std::string::npos) << r.error;
            continue;
        }
        EXPECT_EQ(r.command_line->mode, *c.mode);
        EXPECT_EQ(r.command_line->speaker.kind, c.speaker);
    }
}

// A quoted argument is short and carries no control byte to the terminal.
TEST(CommandLine, MessagesQuoteArgumentsShortAndEscaped) {
    struct Shown {
        std::string text;
        std::string shown;
    };
    const std::string x80(80, 'x');
    std::string e80;
    for (int i = 0; i < 80; ++i) e80 += "\xc3\xa9";
    const Shown cases[] = {
        {"abc", "abc"},
        {"a\nb\tc\r", "a\\nb\\tc\\r"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b"
         "2J"},                          // the C1 control CSI, in UTF-8
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 text stays as it is
        {"\xff\xc3", "\\xff\\xc3"},      // bytes that are no UTF-8
        {x80, x80},
        {x80 + "y", x80 + "..."},
        {e80 + "\xc3\xa9", e80 + "..."},  // cut after 80 characters, never inside one
        {std::string(40, '\n') + "z",
         [] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += "\\n";
             return s + "z";
         }()},
    };
    for (const Shown& c : cases) EXPECT_EQ(platform::ShownArgument(c.text), c.shown) << c.text;

    // Every message that quotes an argument: one line, bounded, no control byte.
    const std::string huge = "\x1b]0;title\x07" + std::string(131'072, 'a') + "\n";
    const std::vector<std::string> quoting[] = {
        {"--speaker=" + huge},         {"-" + huge},         {"--" + huge},        {huge},
        {"tone", "1000", "-x" + huge}, {"beep", "-f", huge}, {"beep", "-" + huge},
    };
    for (const auto& args : quoting) {
        const ParseResult r = ParseCommandLine(args);
        ASSERT_FALSE(r.command_line);
        EXPECT_LT(r.error.size(), 200u) << r.error.substr(0, 200);
        for (const char c : r.error)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << r.error;
    }
    const ParseResult from_environment = ParseCommandLine({}, huge);
    ASSERT_FALSE(from_environment.command_line);
    EXPECT_LT(from_environment.error.size(), 200u);
}

// A number on the command line is the whole argument, read the same in every locale; anything
// else is no number, so that a typo is refused rather than read as 0 (an endless tone) or as the
// number it starts with.
TEST(CommandLine, ANumberIsTheWholeArgument) {
    struct Number {
        std::string text;
        std::optional<double> value;
    };
    const Number cases[] = {
        {"1000", 1000},
        {"440.5", 440.5},
        {".5", 0.5},
        {"5.", 5},
        {"+5", 5},
        {"-5", -5},
        {"2e3", 2000},
        {"2E+3", 2000},
        {"1.5e-1", 0.15},
        {"007", 7},
        {"0", 0},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"0x64", std::nullopt},
        {"1000abc", std::nullopt},
        {"1000\x01", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1,5", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"infinity", std::nullopt},
        {"1e400", std::nullopt},
        {"1_000", std::nullopt},
        {"١٠٠٠", std::nullopt},
        {std::string("10\0", 3), std::nullopt},
    };
    for (const Number& c : cases) EXPECT_EQ(ParseNumberArgument(c.text), c.value) << '"' << c.text << '"';
    // -0 keeps its sign, for the checks to refuse it as the negative number it was typed as.
    ASSERT_TRUE(ParseNumberArgument("-0"));
    EXPECT_TRUE(std::signbit(*ParseNumberArgument("-0")));

    // Each value of tone and sweep: refused by name with the argument quoted, or read.
    struct Values {
        std::vector<std::string> args;
        std::string error;  // empty: parsed
    };
    const Values values[] = {
        {{"tone", "1000", "abc"}, "tone: LENGTH_MS does not take 'abc' (a number)"},
        {{"tone", "1000", "0x64"}, "tone: LENGTH_MS does not take '0x64' (a number)"},
        {{"tone", "1000", ""}, "tone: LENGTH_MS does not take '' (a number)"},
        {{"tone", "1000abc", "10"}, "tone: FREQ does not take '1000abc' (a number)"},
        {{"tone", "1000\x01", "10"}, "tone: FREQ does not take '1000\\x01' (a number)"},
        {{"sweep", "37", "40", "1", "5ms"}, "sweep: STEP_MS does not take '5ms' (a number)"},
        {{"sweep", "37", "4O", "1", "5"}, "sweep: STOP does not take '4O' (a number)"},
        {{"tone", "1000", "-0"}, ""},  // a number: the length check refuses it when the tone runs
        {{"sweep", "37", "40.3", "1.1", "5"}, ""},
    };
    for (const Values& v : values) {
        const ParseResult r = ParseCommandLine(v.args);
        EXPECT_EQ(r.error, v.error) << v.args[1];
        if (v.error.empty()) {
            ASSERT_TRUE(r.command_line);
            EXPECT_EQ(r.command_line->numbers.size(), r.command_line->values.size());
        }
    }
}

// beep's length message is beep's own: what -l takes, not the window's words about its buttons.
TEST(CommandLine, BeepSaysWhatItsLengthTakes) {
    const ParseResult r = ParseCommandLine({"beep", "-l", "0.4"});
    ASSERT_FALSE(r.command_line);
    EXPECT_EQ(r.error, "beep: -l does not take '0.4' (1 to 65000 ms, or 0 for no tone)");
}

// The environment the window's display check reads, set for one case and put back after it.
class DisplayEnvironment {
  public:
    DisplayEnvironment() {
        for (const char* name : kNames) {
            if (qEnvironmentVariableIsSet(name)) saved_[name] = qgetenv(name);
        }
    }
    ~DisplayEnvironment() {
        for (const char* name : kNames) {
            const auto it = saved_.find(name);
            if (it == saved_.end()) {
                qunsetenv(name);
            } else {
                qputenv(name, it->second);
            }
        }
    }
    DisplayEnvironment(const DisplayEnvironment&) = delete;
    DisplayEnvironment& operator=(const DisplayEnvironment&) = delete;
    // Each name is set to its value, or unset where the value is empty.
    void set(const char* platform, const std::string& display, const std::string& wayland) {
        const auto put = [](const char* name, const std::string& value) {
            if (value.empty()) {
                qunsetenv(name);
            } else {
                qputenv(name, QByteArray::fromStdString(value));
            }
        };
        put("QT_QPA_PLATFORM", platform);
        put("DISPLAY", display);
        put("WAYLAND_DISPLAY", wayland);
    }

  private:
    static constexpr const char* kNames[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    std::map<std::string, QByteArray> saved_;
};

// A listening Unix socket for the length of a test: a display that answers.
class ListeningSocket {
  public:
    ListeningSocket(const std::string& path, bool abstract) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                     ::listen(fd_, 4) == 0;
    }
    ~ListeningSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    bool listening() const { return listening_; }

  private:
    int fd_ = -1;
    bool listening_ = false;
};

// The window asks for a display before the toolkit starts: none, or one that does not answer, is a
// one-line reason; a platform without a display server (offscreen, as the tests use) is always tried.
TEST(CommandLine, TheWindowNeedsADisplayThatAnswers) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Display numbers nothing else here uses; the X display listens in the abstract namespace only.
    const std::string x_display = ":" + std::to_string(7000 + ::getpid() % 1000);
    const ListeningSocket x_server("/tmp/.X11-unix/X" + x_display.substr(1), true);
    ASSERT_TRUE(x_server.listening());
    const std::string wayland = dir.filePath("wayland-test").toStdString();
    const ListeningSocket wayland_server(wayland, false);
    ASSERT_TRUE(wayland_server.listening());
    const std::string silent_x = ":" + std::to_string(8000 + ::getpid() % 1000);
    const std::string silent_wayland = dir.filePath("wayland-none").toStdString();

    struct DisplayCase {
        const char* platform;
        std::string display;
        std::string wayland;
        std::vector<std::string> toolkit_arguments;
        std::string problem_has;  // empty: the window may be tried
    };
    const DisplayCase cases[] = {
        {"offscreen", "", "", {}, ""},
        {"minimal:enable_fonts", "", "", {}, ""},
        {"", "", "", {"-platform", "offscreen"}, ""},
        {"xcb", "", "", {"-platform", "offscreen"}, ""},
        {"", x_display, "", {}, ""},
        {"xcb", x_display, "", {}, ""},
        {"", "", wayland, {}, ""},
        {"wayland;xcb", silent_x, wayland, {}, ""},
        {"", silent_x, "", {"-display", x_display}, ""},
        {"", "", "", {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"xcb", "", wayland, {}, "DISPLAY is not set"},
        {"wayland", x_display, "", {}, "WAYLAND_DISPLAY is not set"},
        {"", silent_x, "", {}, "the display " + silent_x + " does not answer"},
        {"", "", silent_wayland, {}, "does not answer"},
        {"xcb", silent_x, wayland, {}, "does not answer"},
    };
    DisplayEnvironment environment;
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(std::string("QT_QPA_PLATFORM=") + c.platform + " DISPLAY=" + c.display +
                     " WAYLAND_DISPLAY=" + c.wayland);
        environment.set(c.platform, c.display, c.wayland);
        const std::string problem = platform::DisplayProblem(c.toolkit_arguments);
        if (c.problem_has.empty()) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem_has), std::string::npos) << problem;
            EXPECT_EQ(problem.find('\n'), std::string::npos);
        }
    }
}

// beep's options: defaults per tone, the last of a repeated option wins, -n starts afresh, values glued
// to their letter or following it, decimals whatever the locale.
TEST(CommandLine, BeepChainsAndOutputOptions) {
    const ParseResult r =
        ParseCommandLine({"beep", "-f", "200", "-f300.5", "-l", "50", "-r3", "-D", "20", "-n", "--new", "-c",
                          "-d10", "-s", "--output=-", "--rate=96000", "--format=s16", "--verbose"});
    ASSERT_TRUE(r.command_line) << r.error;
    const CommandLine& cl = *r.command_line;
    ASSERT_EQ(cl.beeps.size(), 3u);
    const BeepTone& first = cl.beeps[0];
    EXPECT_EQ(first.frequency_hz, 300.5);
    EXPECT_EQ(first.length_ms, 50);
    EXPECT_EQ(first.repetitions, 3);
    EXPECT_EQ(first.delay_ms, 20);
    EXPECT_TRUE(first.delay_after_last);
    EXPECT_EQ(first.input, BeepTone::Input::None);
    const BeepTone& second = cl.beeps[1];  // the defaults of beep
    EXPECT_EQ(second.frequency_hz, 440);
    EXPECT_EQ(second.length_ms, 200);
    EXPECT_EQ(second.repetitions, 1);
    EXPECT_EQ(second.delay_ms, 100);
    EXPECT_FALSE(second.delay_after_last);
    const BeepTone& third = cl.beeps[2];
    EXPECT_EQ(third.input, BeepTone::Input::Lines);  // -s after -c: the last wins
    EXPECT_EQ(third.delay_ms, 10);
    EXPECT_FALSE(third.delay_after_last);
    EXPECT_TRUE(cl.output_given);
    EXPECT_EQ(cl.output_file, "-");
    EXPECT_EQ(cl.rate_hz, 96000);
    EXPECT_EQ(cl.format, ports::WavSampleFormat::Int16);
    EXPECT_TRUE(cl.verbose);
}

// --verbose lines: the played frequency cut (not rounded) to three decimals; the kernel driver's count
// only where it differs from ours.
TEST(CommandLine, ToneReports) {
    struct Case {
        double frequency_hz;
        std::int16_t count;
        double clock_hz;
        bool kernel_driver;
        std::string line;
    };
    const Case cases[] = {
        {1000, 1193, 1193182, false, "1000 Hz: count 1193, plays 1000.152 Hz"},
        {1000, 1193, 1193182, true, "1000 Hz: count 1193, plays 1000.152 Hz"},  // the driver loads 1193 too
        {128, 9322, 1193182, true,
         "128 Hz: count 9322, plays 127.996 Hz; pcspkr driver: count 9321, plays 128.010 Hz"},
        {32000, 37, 1193182, false, "32000 Hz: count 37, plays 32248.162 Hz"},
        {40.3, 29610, 1193280, false, "40.3 Hz: count 29610, plays 40.299 Hz"},
        {32000, 37, 1193182, true, "32000 Hz: count 37, plays 32248.162 Hz"},
        {37, 32251, 1193182, true,
         "37 Hz: count 32251, plays 36.996 Hz; pcspkr driver: count 32248, plays 37.000 Hz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToneReport(c.frequency_hz, c.count, c.clock_hz, c.kernel_driver), c.line);
}

// The program itself: its exit statuses and its one-line messages.
TEST(CommandLine, TheProgramExitsWithTheDocumentedStatuses) {
    HUMTONE_SKIP_WITHOUT_PROGRAM();
    const QString humtone = testing::ProgramUnderTest();
    struct Run {
        QStringList args;
        int status;
        QString stderr_has;
    };
    const Run runs[] = {
        {{"--version"}, 0, ""},
        {{"--bogus"}, 2, "unknown option"},
        {{"--speaker=bogus"}, 2, "unknown speaker device"},
        {{"tone", "36", "--speaker=silent"}, 2, "Frequency must range between 37...32000 Hz"},
        {{"tone", "32000.4", "--speaker=silent"}, 2, "Frequency must range between 37...32000 Hz"},
        {{"tone", "1000", "0.5", "--speaker=silent"}, 2, "Invalid tonelength."},
        {{"sweep", "2400", "1200", "100", "10", "--speaker=silent"},
         2,
         "Start Frequency MUST be smaller then the Stop frequency."},
        {{"tone", "1000", "20", "--speaker=silent"}, 0, ""},
        {{"sweep", "1000", "1002", "1", "5", "--speaker=silent"}, 0, ""},
        {{"-V"}, 0, ""},
        {{"-x"}, 2, "humtone: unknown option '-x' (see --help)"},
        {{"-v"}, 2, "unknown option '-v'"},
        {{"-help"}, 2, "unknown option '-help'"},
        {{"-version"}, 2, "unknown option '-version'"},
        {{"tone", "1000", "-x", "--speaker=silent"}, 2, "unknown option '-x'"},
        {{"beep", "-l", "0.4", "--speaker=silent"}, 2, "beep: -l does not take '0.4'"},
        // A trace that cannot be written whole: the tone plays, and the status says the trace is cut.
        {{"tone", "1000", "20", "--speaker=trace:/dev/full"}, 1, "is incomplete: "},
        {{"tone", "1000", "20", "--speaker=silent", "--trace=/dev/full"}, 1, "is incomplete: "},
        // No typo is an endless tone: each of these read as 0 ms once.
        {{"tone", "1000", "abc", "--speaker=silent"},
         2,
         "humtone: tone: LENGTH_MS does not take 'abc' (a number)"},
        {{"tone", "1000", "0x64", "--speaker=silent"}, 2, "LENGTH_MS does not take '0x64'"},
        {{"tone", "1000", "", "--speaker=silent"}, 2, "LENGTH_MS does not take ''"},
        {{"tone", "1000", "-0", "--speaker=silent"}, 2, "humtone: Invalid tonelength."},
        {{"tone", "1000abc", "10", "--speaker=silent"}, 2, "FREQ does not take '1000abc'"},
        {{"beep", "-l", "-0", "--speaker=silent"}, 2, "beep: -l does not take '-0'"},
        {{"beep", "-d", "-0", "--speaker=silent"}, 2, "beep: -d does not take '-0'"},
        {{"beep", "-r", "-0", "--speaker=silent"}, 2, "beep: -r does not take '-0'"},
        {{"tone", "1000", "1", "--output=a.wav", "--output=b.wav"}, 2, "--output is given twice"},
        {{"--rate=48000", "tone", "1000", "1", "--rate=8000", "--output=a.wav"}, 2, "--rate is given twice"},
    };
    for (const Run& r : runs) {
        QProcess p;
        p.start(humtone, r.args);
        ASSERT_TRUE(p.waitForFinished(30000)) << r.args.join(' ').toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), r.status) << r.args.join(' ').toStdString();
        EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains(r.stderr_has))
            << r.args.join(' ').toStdString();
    }
}

// Every message of the program that names a file or device the user typed shows at most 80
// characters of it, with control bytes escaped: one short line, whatever the name.
TEST(CommandLine, EveryMessageQuotesANameShortAndEscaped) {
    HUMTONE_SKIP_WITHOUT_PROGRAM();
    const QString humtone = testing::ProgramUnderTest();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string nasty = "\x1b[2J\x1b]0;title\x07\n" + std::string(5000, 'a');
    const std::string missing = folder + "/missing/" + nasty;
    const std::string node = folder + "/node\x1b[31m";
    std::ofstream(node) << "not a device";
    struct Run {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    const Run runs[] = {
        {{"tone", "1000", "1", "--output=" + folder + "/" + nasty + ".wav"}, 2, "humtone: Cannot write "},
        {{"tone", "1000", "1", "--output=" + missing + ".wav"}, 2, "humtone: Cannot write "},
        {{"tone", "1000", "1", "--output=" + nasty + ".xyz"}, 2, "humtone: --output=\\x1b[2J"},
        {{"play", "--file=" + missing, "--speaker=silent"}, 2, "humtone: play: cannot read "},
        {{"tone", "1000", "1", "--speaker=trace:" + missing}, 2, "humtone: Cannot write the trace file "},
        {{"tone", "1000", "1", "--speaker=silent", "--trace=" + missing},
         2,
         "humtone: Cannot write the trace"},
        {{"tone", "1000", "1", "--speaker=pcspkr:" + missing}, 2, "humtone: The PC speaker device "},
        {{"tone", "1000", "1", "--speaker=pcspkr:" + node},
         2,
         "humtone: " + folder + "/node\\x1b[31m is not"},
        {{"tone", nasty}, 2, "humtone: tone: FREQ does not take '\\x1b[2J"},
    };
    for (const Run& r : runs) {
        QStringList args;
        for (const std::string& a : r.args) args << QString::fromStdString(a);
        QProcess p;
        p.start(humtone, args);
        ASSERT_TRUE(p.waitForFinished(30000));
        const std::string err = p.readAllStandardError().toStdString();
        const std::string shown = r.args.at(0) + " " + r.args.back().substr(0, 60);
        EXPECT_EQ(p.exitCode(), r.status) << shown << ": " << err;
        EXPECT_EQ(err.rfind(r.said, 0), 0u) << shown << ": " << err.substr(0, 300);
        EXPECT_LT(err.size(), 400u) << shown << ": " << err.substr(0, 400);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.find('\n'), err.size() - 1) << shown << ": " << err.substr(0, 300);
        for (const char c : err.substr(0, err.size() - 1))
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                << shown << ": " << err.substr(0, 300);
    }
}

// A machine with no sound server and no sound card, and no display: the commands that would sound
// say so and exit 2, the silent devices and the WAV file still work, the window refuses to open
// with one line, and HUMTONE_SPEAKER=list lists.
TEST(CommandLine, NoSoundDeviceAndNoDisplay) {
    HUMTONE_SKIP_WITHOUT_PROGRAM();
    const QString humtone = testing::ProgramUnderTest();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // No server in an empty runtime folder; ALSA's default device is a card that does not exist.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("run")));
    QFile asoundrc(dir.filePath(QStringLiteral(".asoundrc")));
    ASSERT_TRUE(asoundrc.open(QIODevice::WriteOnly));
    asoundrc.write("pcm.!default { type hw card 31 }\nctl.!default { type hw card 31 }\n");
    asoundrc.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"PULSE_SERVER", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "HUMTONE_SPEAKER",
          "ALSA_CONFIG_PATH", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(name);
    }
    environment.insert("HOME", dir.path());
    environment.insert("XDG_RUNTIME_DIR", dir.filePath(QStringLiteral("run")));
    // Trying the sound output loads ALSA's plugins, which keep allocations to the end of the process.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    const QString trace = dir.filePath(QStringLiteral("tone.trace"));
    const QString no_server = QStringLiteral(
        "humtone: Sound output is unavailable: no sound server is running, and ALSA's default device did not "
        "open");

    struct Run {
        QStringList args;
        QString speaker_environment;
        int status;
        QString stderr_starts;  // empty: nothing on standard error
        QString stdout_has;
    };
    const Run runs[] = {
        {{"tone", "1000", "20"}, "", 2, no_server, ""},
        {{"tone", "1000", "20", "--speaker=emulated"}, "", 2, no_server, ""},
        {{"sweep", "1000", "1002", "1", "5"}, "", 2, no_server, ""},
        {{"beep", "-l", "10"}, "", 2, no_server, ""},
        {{"beep", "-l", "10"}, "emulated", 2, no_server, ""},
        {{"tone", "1000", "20", "--speaker=silent"}, "", 0, "", ""},
        {{"tone", "1000", "20", "--speaker=trace:" + trace}, "", 0, "", ""},
        {{"tone", "1000", "20", "--output=" + wav}, "", 0, "", ""},
        {{"--help"}, "", 0, "", "Usage: humtone"},
        {{}, "list", 1, "", "emulated  not usable: no sound server is running"},
        {{"tone", "1000", "20"}, "list", 1, "", "silent    usable"},
        {{}, "silent", 2, "humtone: the window cannot open: there is no display", ""},
        {{"-platform", "xcb"}, "silent", 2, "humtone: the window cannot open: there is no display", ""},
    };
    for (const Run& r : runs) {
        const std::string shown = r.speaker_environment.toStdString() + " " + r.args.join(' ').toStdString();
        QProcessEnvironment run_environment = environment;
        if (!r.speaker_environment.isEmpty())
            run_environment.insert("HUMTONE_SPEAKER", r.speaker_environment);
        QProcess p;
        p.setProcessEnvironment(run_environment);
        p.start(humtone, r.args);
        ASSERT_TRUE(p.waitForFinished(30000)) << shown;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << shown;
        EXPECT_EQ(p.exitCode(), r.status) << shown;
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        if (r.stderr_starts.isEmpty()) {
            EXPECT_EQ(err.toStdString(), "") << shown;
        } else {
            EXPECT_TRUE(err.startsWith(r.stderr_starts)) << shown << ": " << err.toStdString();
            EXPECT_EQ(err.count('\n'), 1) << shown << ": " << err.toStdString();  // one line
        }
        EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardOutput()).contains(r.stdout_has)) << shown;
    }
    EXPECT_GT(QFileInfo(wav).size(), 44) << "the WAV file holds the tone";
    EXPECT_GT(QFileInfo(trace).size(), 0) << "the trace holds the tone";
}

// The sound output module (the sound libraries, loaded when the emulated speaker first plays) is
// damaged or from another build of Humtone: a command that would sound says so in one line and ends
// as with no sound output at all, the list says how to get it back, and what needs no sound card
// still works. The program under test is copied into a folder of its own, with the bad module
// beside it where the program looks first.
TEST(CommandLine, SoundOutputModuleDamagedOrForeign) {
    HUMTONE_SKIP_WITHOUT_PROGRAM();
    const QString humtone = testing::ProgramUnderTest();
    struct Module {
        const char* kind;
        std::function<bool(const QString& path)> make;
        const char* why;  // in the message, after "the sound output module "
    };
    const Module modules[] = {
        {"damaged",
         [](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.write("not a library\n") > 0;
         },
         "could not be loaded ("},
        {"foreign", [](const QString& path) { return QFile::copy(HUMTONE_FOREIGN_SOUND_OUTPUT, path); },
         "belongs to another build of Humtone"},
    };
    for (const Module& m : modules) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("humtone"));
        ASSERT_TRUE(QFile::copy(humtone, program));
        ASSERT_TRUE(m.make(dir.filePath(QStringLiteral("sound-outputs.so")))) << m.kind;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("HUMTONE_SPEAKER");
        struct Run {
            QStringList args;
            int status;
            QString said;  // standard error, whole line; or the standard output's emulated line
        };
        const QString unavailable = QStringLiteral("humtone: Sound output is unavailable: ");
        const Run runs[] = {
            {{"tone", "1000", "20"}, 2, unavailable},
            {{"beep", "-l", "10", "--speaker=emulated"}, 2, unavailable},
            {{"--speaker=list"}, 1, QStringLiteral("emulated  not usable: ")},
            {{"tone", "1000", "20", "--speaker=silent"}, 0, ""},
        };
        for (const Run& r : runs) {
            const std::string shown = std::string(m.kind) + ": " + r.args.join(' ').toStdString();
            QProcess p;
            p.setProcessEnvironment(environment);
            p.start(program, r.args);
            ASSERT_TRUE(p.waitForFinished(30000)) << shown;
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << shown;
            EXPECT_EQ(p.exitCode(), r.status) << shown;
            const QString err = QString::fromLocal8Bit(p.readAllStandardError());
            const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
            if (r.said.isEmpty()) {
                EXPECT_EQ(err.toStdString(), "") << shown;
                continue;
            }
            const bool listed = r.args.contains(QStringLiteral("--speaker=list"));
            QString line = listed ? QString() : err;
            for (const QString& l : out.split('\n'))
                if (listed && l.startsWith(QStringLiteral("emulated "))) line = l + '\n';
            EXPECT_TRUE(line.startsWith(r.said)) << shown << ": " << line.toStdString();
            EXPECT_EQ(line.count('\n'), 1) << shown << ": " << line.toStdString();  // one line
            EXPECT_TRUE(line.contains(QStringLiteral("the sound output module ")) && line.contains(m.why))
                << shown << ": " << line.toStdString();
            if (listed) {
                EXPECT_TRUE(line.contains(QStringLiteral("installing Humtone again"))) << line.toStdString();
            }
        }
    }
}
// --verbose says what the device really plays: the emulated chip (played, or rendered to a file)
// counts the PC's 1193182 Hz whatever calibrate.ini says; the other devices stand for a real chip,
// which counts the calibrated clock.
TEST(CommandLine, VerboseGivesTheClockOfTheChipThatPlays) {
    HUMTONE_SKIP_WITHOUT_PROGRAM();
    const QString humtone = testing::ProgramUnderTest();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile calibration(dir.filePath(QStringLiteral("calibrate.ini")));
    ASSERT_TRUE(calibration.open(QIODevice::WriteOnly));
    calibration.write("1\n2\n3\n4\n5\n6\n1193000\n");
    calibration.close();
    struct Run {
        QStringList args;
        QString line;
    };
    const Run runs[] = {
        {{"tone", "1000", "20", "--output=" + dir.filePath(QStringLiteral("t.wav"))},
         "1000 Hz: count 1193, plays 1000.152 Hz\n"},
        {{"tone", "1000", "20", "--speaker=silent"}, "1000 Hz: count 1193, plays 1000.000 Hz\n"},
    };
    for (const Run& r : runs) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(humtone, QStringList(r.args) << QStringLiteral("--verbose"));
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()).toStdString(), r.line.toStdString())
            << r.args.join(' ').toStdString();
    }
}

// A fraction reads the same under every locale: a step of 1.1 from 37 to 40.3 gives three tones
// (37, 38.1, 39.2; the fourth lands a rounding above the stop), never the four of a step of 1.
TEST(CommandLine, FractionsReadTheSameUnderTheUsersLocale) {
    HUMTONE_SKIP_WITHOUT_PROGRAM();
    const QString humtone = testing::ProgramUnderTest();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString trace = dir.filePath(QStringLiteral("sweep.trace"));
    QProcess p;
    p.start(humtone, {"sweep", "37", "40.3", "1.1", "5", "--speaker=trace:" + trace});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(file.readAll());
    EXPECT_EQ(text.count(QStringLiteral(" out 0x43 0xb6")), 3) << text.toStdString();
}

// calibrate.ini in the folder the program starts from: a regular file sets the clock; a FIFO (that
// no one writes), a device or a folder of that name is no file at all, and the start never waits.
TEST(CommandLine, OnlyARegularCalibrateIniSetsTheClock) {
    HUMTONE_SKIP_WITHOUT_PROGRAM();
    const QString humtone = testing::ProgramUnderTest();
    struct Run {
        const char* kind;
        std::function<bool(const QString& path)> make;
        const char* low_byte;  // of the count that 1000 Hz gives
    };
    const Run runs[] = {
        {"regular file",
         [](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.write("1\n2\n3\n4\n5\n6\n2000000\n") > 0;
         },
         "0xd0"},  // 2000000 / 1000 = 2000 = 0x7d0
        {"FIFO", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         "0xa9"},  // 1193280 / 1000 = 1193 = 0x4a9
        {"device", [](const QString& path) { return QFile::link(QStringLiteral("/dev/zero"), path); },
         "0xa9"},
        {"folder", [](const QString& path) { return QDir().mkdir(path); }, "0xa9"},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.kind);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(r.make(dir.filePath(QStringLiteral("calibrate.ini"))));
        const QString trace = dir.filePath(QStringLiteral("tone.trace"));
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(humtone, {"tone", "1000", "1", "--speaker=trace:" + trace});
        const bool finished = p.waitForFinished(30000);
        if (!finished) p.kill();
        ASSERT_TRUE(finished) << "the program waited on calibrate.ini";
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QFile file(trace);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromLatin1(file.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral(" out 0x42 ") + QString::fromLatin1(r.low_byte)))
            << text.toStdString();
    }
}

// --channel and --track: numbers and ranges, sorted, each once; anything else is refused whole.
TEST(CommandLine, NumberListsOfChannelsAndTracks) {
    using List = std::optional<std::vector<int>>;
    const std::pair<const char*, List> cases[] = {
        {"10", List{{10}}},
        {"1,3,5-8", List{{1, 3, 5, 6, 7, 8}}},
        {"3,1,3,2-3", List{{1, 2, 3}}},
        {"16-16", List{{16}}},
        {"", std::nullopt},
        {"1,,2", std::nullopt},
        {"1,", std::nullopt},
        {"0", std::nullopt},
        {"17", std::nullopt},
        {"8-5", std::nullopt},
        {"-3", std::nullopt},
        {"3-", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1.0", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, list] : cases) EXPECT_EQ(ParseNumberList(text, 1, 16), list) << text;
}

// play's choice among a MIDI file's notes: the defaults, and --arpeggio asking for arpeggios.
TEST(CommandLine, PlaysVoiceOptions) {
    const ParseResult plain = ParseCommandLine({"play", "-"});
    ASSERT_TRUE(plain.command_line) << plain.error;
    EXPECT_EQ(plain.command_line->voice.chords, Module1::ChordMode::Top);
    EXPECT_EQ(plain.command_line->voice.arpeggio_ms, Module1::kDefaultArpeggioMs);
    EXPECT_TRUE(plain.command_line->voice.channels.empty());
    EXPECT_FALSE(plain.command_line->voice_given);
    EXPECT_EQ(plain.command_line->tune_kind, TuneKind::Detect);

    const ParseResult arpeggio = ParseCommandLine(
        {"play", "--file=a.mid", "--arpeggio=35", "--channel=2,10", "--track=1-3", "--tune=midi"});
    ASSERT_TRUE(arpeggio.command_line) << arpeggio.error;
    EXPECT_EQ(arpeggio.command_line->voice.chords, Module1::ChordMode::Arpeggio);
    EXPECT_EQ(arpeggio.command_line->voice.arpeggio_ms, 35);
    EXPECT_EQ(arpeggio.command_line->voice.channels, (std::vector<int>{2, 10}));
    EXPECT_EQ(arpeggio.command_line->voice.tracks, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(arpeggio.command_line->tune_kind, TuneKind::Midi);
    EXPECT_TRUE(arpeggio.command_line->voice_given);

    for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
             {"play", "-", "--arpeggio=4"},
             {"play", "-", "--arpeggio=1001"},
             {"play", "-", "--arpeggio=20ms"},
             {"play", "-", "--chords=bottom", "--arpeggio=20"},
             {"play", "-", "--tune=midi", "--tune=midi"},
             {"play", "-", "--channel=1", "--channel=2"},
             {"play", "--tune=midi", "CDE"},
             {"tone", "1000", "--chords=top"},
         }) {
        const ParseResult r = ParseCommandLine(refused);
        EXPECT_FALSE(r.command_line) << refused.back();
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace humtone::app
