// The speaker doctor on fake system trees: each cause why the kernel's speaker or the ports cannot
// be used is named, with its fix, and a working setup is called usable.

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/emulated/sound_output_loader.h"
#include "platform/ports/pcspkr_speaker.h"
#include "platform/ports/raw_port_speaker.h"
#include "support/program_run.h"

namespace humtone::ports {
namespace {

namespace fs = std::filesystem;

// Lays out a throwaway directory tree that stands in for "/", and hands its root to the code under
// test as a SystemRoot. Tests name files by their absolute system paths; the helpers map these
// below the root. QTemporaryDir deletes the tree with the object, so the reference from system()
// and every path below the root end with it.
class FakeSystem {
  public:
    FakeSystem() { system_.root = dir_.path().toStdString(); }

    // relative_path() drops the leading slash, since joining an absolute path to the root with "/"
    // would discard the root and write to the real system: "/dev/input/event5" becomes
    // <root>/dev/input/event5. Missing parent folders are made first, an existing file is
    // overwritten, and an empty text still leaves an empty file.
    void file(const std::string& absolute, const std::string& text) {
        const fs::path path = system_.root / fs::path(absolute).relative_path();
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    void directory(const std::string& absolute) {
        fs::create_directories(system_.root / fs::path(absolute).relative_path());
    }
    // The file must exist already, and file() could not rewrite it afterwards as an ordinary user.
    // Root ignores the mode bits, so a test that relies on this has to skip when run as root.
    void readOnly(const std::string& absolute) {
        ::chmod((system_.root / fs::path(absolute).relative_path()).c_str(), 0444);
    }
    // The driver loaded: its input device, and with evdev its event device.
    void speakerDriver(bool with_evdev) {
        // Both names end in a newline, as sysfs gives them. Without evdev the tree has input4 but
        // no event5, which is how a loaded driver without an event device looks.
        file("/sys/class/input/input4/name", "PC Speaker\n");
        if (with_evdev) file("/sys/class/input/event5/device/name", "PC Speaker\n");
    }
    const SystemRoot& system() const { return system_; }

  private:
    QTemporaryDir dir_;
    SystemRoot system_;
};

// An empty string means that the node opened and can play tones, so with this check the verdict
// depends on the laid-out files alone.
const NodeCheck kNodePlays = [](const std::string&) { return std::string(); };

// Each case builds its own tree, asks for a verdict with a node check that succeeds, and looks for
// several fragments in the text, so wording between the fragments may change freely.
TEST(SpeakerDoctor, NamesEachCauseWhyTheKernelsSpeakerIsSilent) {
    struct Case {
        const char* what;
        std::function<void(FakeSystem&)> lay_out;
        bool usable;
        std::vector<std::string> says;
    };
    // The trees go from nearly bare to complete: no /dev/input, then no driver, no event device,
    // no node, no stable name, and at last a usable speaker. Each lacks one more thing than the
    // next, so a case also pins which cause is reported when later pieces are missing too.
    const Case cases[] = {
        {"container without /dev/input",
         [](FakeSystem& s) { s.file("/.dockerenv", ""); },
         false,
         {"container without /dev/input", "--device"}},
        {"container by its cgroup",
         [](FakeSystem& s) { s.file("/proc/1/cgroup", "0::/system.slice/docker-1234.scope\n"); },
         false,
         {"container without /dev/input"}},
        {"driver not loaded",
         [](FakeSystem& s) {
             s.directory("/dev/input");
             // The blacklist entry here is commented out, so the expected answer is the plain "not
             // loaded" with the modprobe command.
             s.file("/etc/modprobe.d/alsa-base.conf",
                    "options snd-hda-intel model=auto\n# blacklist pcspkr\n");
         },
         false,
         {"not loaded", "sudo modprobe pcspkr", "/etc/modules-load.d/pcspkr.conf"}},
        {"blacklisted",
         [](FakeSystem& s) {
             s.directory("/dev/input");
             s.file("/etc/modprobe.d/blacklist.conf", "blacklist floppy\n  blacklist   pcspkr  \n");
         },
         false,
         {"blacklisted in /etc/modprobe.d/blacklist.conf line 2", "delete that line",
          "sudo modprobe pcspkr"}},
        {"loading replaced by /bin/false",
         [](FakeSystem& s) {
             s.directory("/dev/input");
             // An install line makes modprobe run the given command instead of loading the module,
             // so /bin/false blocks the driver as a blacklist entry would, and it is reported in
             // the same words.
             s.file("/etc/modprobe.d/nobeep.conf", "install pcspkr /bin/false\n");
         },
         false,
         {"blacklisted in /etc/modprobe.d/nobeep.conf line 1"}},
        {"no event device",
         [](FakeSystem& s) {
             s.directory("/dev/input");
             s.speakerDriver(false);
         },
         false,
         {"no event device", "sudo modprobe evdev"}},
        {"no node",
         [](FakeSystem& s) {
             // sysfs knows event5 but /dev/input is empty: the kernel has the device and its node
             // was never made, hence the pointer to udevadm.
             s.directory("/dev/input");
             s.speakerDriver(true);
         },
         false,
         {"no event device /dev/input/event5", "udevadm"}},
        {"working, but not where auto looks",
         [](FakeSystem& s) {
             // The node works, yet the verdict is not usable, because the by-path name is absent.
             // The text must therefore offer the option that names the node outright.
             s.speakerDriver(true);
             s.file("/dev/input/event5", "");
         },
         false,
         {"platform-pcspkr-event-spkr does not exist, but /dev/input/event5 is the PC speaker",
          "--speaker=pcspkr:/dev/input/event5"}},
        {"usable by its stable name",
         [](FakeSystem& s) {
             s.speakerDriver(true);
             s.file("/dev/input/event5", "");
             // On a real system this name is a link made by udev; a plain file is enough for the
             // check. The missing package rule is mentioned in the text but does not make the
             // speaker unusable.
             s.file("/dev/input/by-path/platform-pcspkr-event-spkr", "");
         },
         true,
         {"/dev/input/by-path/platform-pcspkr-event-spkr", "70-humtone-pcspkr.rules is not installed"}},
        {"usable, and the package's udev rule in place",
         [](FakeSystem& s) {
             s.speakerDriver(true);
             s.file("/dev/input/event5", "");
             s.file("/dev/input/by-path/platform-pcspkr-event-spkr", "");
             s.file("/usr/lib/udev/rules.d/70-humtone-pcspkr.rules", "TAG+=\"uaccess\"\n");
         },
         true,
         {"/usr/lib/udev/rules.d/70-humtone-pcspkr.rules gives the speaker to the user at the seat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem fake;
        c.lay_out(fake);
        const Verdict verdict = DiagnosePcspkr(fake.system(), kNodePlays);
        EXPECT_EQ(verdict.usable, c.usable) << verdict.text;
        for (const std::string& part : c.says)
            EXPECT_NE(verdict.text.find(part), std::string::npos) << verdict.text;
        // Paths are the system's, never the tree the checks ran under.
        EXPECT_EQ(verdict.text.find(fake.system().root.string()), std::string::npos) << verdict.text;
    }
}

// The verdict has to quote the whole rule and the whole reload command, compared here through the
// same constants the program uses. The by-path name is missing as well, but the lack of permission
// is what must be reported.
TEST(SpeakerDoctor, NoPermissionGivesTheUdevRuleAndTheReload) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    FakeSystem fake;
    fake.speakerDriver(true);
    fake.file("/dev/input/event5", "");
    fake.readOnly("/dev/input/event5");
    const Verdict verdict = DiagnosePcspkr(fake.system(), kNodePlays);
    EXPECT_FALSE(verdict.usable);
    EXPECT_NE(verdict.text.find("may not write /dev/input/event5"), std::string::npos);
    EXPECT_NE(verdict.text.find(kPcspkrUdevRule), std::string::npos);
    EXPECT_NE(verdict.text.find(kUdevReload), std::string::npos);
}

// The package's udev rule counts where udev reads it, the first of its name winning, and not when
// an empty file or a link to /dev/null of that name masks it.
TEST(SpeakerDoctor, SaysWhetherThePackagesUdevRuleIsInPlace) {
    struct Case {
        const char* what;
        std::function<void(FakeSystem&)> lay_out;
        bool in_place;
        const char* says;
    };
    // Starts with a slash so that it can be appended to a folder name: "/etc/udev/rules.d" + rule.
    const std::string rule = std::string("/") + kPcspkrUdevRuleName;
    // Must not be empty, since an empty file of this name counts as a mask.
    const std::string text = "TAG+=\"uaccess\"\n";
    const Case cases[] = {
        {"none", [](FakeSystem&) {}, false, "70-humtone-pcspkr.rules is not installed"},
        {"the package's", [&](FakeSystem& f) { f.file("/usr/lib/udev/rules.d" + rule, text); }, true,
         "the udev rule /usr/lib/udev/rules.d/70-humtone-pcspkr.rules gives the speaker to the user at the "
         "seat"},
        {"an older system's folder", [&](FakeSystem& f) { f.file("/lib/udev/rules.d" + rule, text); }, true,
         "/lib/udev/rules.d/70-humtone-pcspkr.rules gives"},
        {"another rule of another name only",
         [](FakeSystem& f) { f.file("/etc/udev/rules.d/70-pcspkr.rules", "x"); }, false, "is not installed"},
        {"an administrator's own in /etc",
         [&](FakeSystem& f) {
             f.file("/usr/lib/udev/rules.d" + rule, text);
             // Both folders hold the rule, and the text must name the copy in /etc, which takes
             // precedence over /usr/lib.
             f.file("/etc/udev/rules.d" + rule, text);
         },
         true, "/etc/udev/rules.d/70-humtone-pcspkr.rules gives"},
        {"masked by an empty file",
         [&](FakeSystem& f) {
             f.file("/usr/lib/udev/rules.d" + rule, text);
             f.file("/etc/udev/rules.d" + rule, "");
         },
         false, "70-humtone-pcspkr.rules is masked by /etc/udev/rules.d/70-humtone-pcspkr.rules"},
        {"masked by a link to /dev/null",
         [&](FakeSystem& f) {
             f.file("/usr/lib/udev/rules.d" + rule, text);
             // create_symlink() does not make parent folders. The path in the next line has no
             // leading slash, for otherwise the join would drop the fake root and aim at the real
             // /etc.
             f.directory("/etc/udev/rules.d");
             fs::create_symlink("/dev/null", f.system().root / ("etc/udev/rules.d" + rule));
         },
         false, "is masked by /etc/udev/rules.d/70-humtone-pcspkr.rules"},
    };
    for (const Case& c : cases) {
        FakeSystem fake;
        c.lay_out(fake);
        const UdevRuleState state = FindPcspkrUdevRule(fake.system());
        EXPECT_EQ(state.in_place, c.in_place) << c.what << ": " << state.text;
        EXPECT_NE(state.text.find(c.says), std::string::npos) << c.what << ": " << state.text;
    }
}

// The verdict must equal the check's message exactly, with nothing added about the by-path name,
// which this tree lacks too: a node that cannot play outranks one that auto cannot find.
TEST(SpeakerDoctor, AFailingOpenIsTheVerdictOnceTheFilesAreRight) {
    FakeSystem fake;
    fake.speakerDriver(true);
    fake.file("/dev/input/event5", "");
    std::string asked;
    const Verdict verdict = DiagnosePcspkr(fake.system(), [&](const std::string& node) {
        asked = node;
        return std::string("cannot play tones");
    });
    EXPECT_FALSE(verdict.usable);
    EXPECT_EQ(verdict.text, "cannot play tones");
    // Only the end is compared, as the path handed to the check may begin with the temporary root.
    EXPECT_TRUE(asked.ends_with("/dev/input/event5"));
}

TEST(SpeakerDoctor, NamesWhyThePortsAreRefused) {
    // Stands for a kernel that grants the ports, so a refusal in the table below can come only
    // from the files.
    const PortsCheck granted = [] { return std::string(); };
    struct Case {
        const char* what;
        std::string lockdown;
        std::string cap_eff;
        bool usable;
        std::string says;
    };
    // The active lockdown mode is the one in brackets. CapEff is a hexadecimal mask in which
    // CAP_SYS_RAWIO is bit 17: 1 << 17 = 0x20000, the third case's value, so that capability
    // suffices by itself. The first case has bits 0 to 40 set, which leaves lockdown as the sole
    // reason to refuse.
    const Case cases[] = {
        {"lockdown", "none [integrity] confidentiality\n", "000001ffffffffff", false,
         "kernel lockdown (integrity"},
        {"no CAP_SYS_RAWIO", "[none] integrity confidentiality\n", "0000000000000000", false,
         "root or CAP_SYS_RAWIO"},
        {"CAP_SYS_RAWIO alone", "", "0000000000020000", true, "0x42, 0x43 and 0x61"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem fake;
        // An empty string means no lockdown file at all, as on a kernel without the feature; this
        // must not count as locked down.
        if (!c.lockdown.empty()) fake.file("/sys/kernel/security/lockdown", c.lockdown);
        // The zero CapInh line comes first, so a reader that took the first mask it met, not the
        // one labelled CapEff, would fail the third case.
        fake.file("/proc/self/status",
                  "Name:\thumtone\nCapInh:\t0000000000000000\nCapEff:\t" + c.cap_eff + "\n");
        const Verdict verdict = DiagnosePorts(fake.system(), granted);
        EXPECT_EQ(verdict.usable, c.usable) << verdict.text;
        EXPECT_NE(verdict.text.find(c.says), std::string::npos) << verdict.text;
    }
    // With the files right, the kernel's own answer decides.
    FakeSystem fake;
    fake.file("/proc/self/status", "CapEff:\t000001ffffffffff\n");
    const Verdict refused = DiagnosePorts(fake.system(), [] { return std::string("no such ports"); });
    EXPECT_FALSE(refused.usable);
    EXPECT_EQ(refused.text, "no such ports");
}

// On this machine: every device gets a verdict line, each unusable one with its cause, and the exit
// status says whether anything audible is left.
TEST(SpeakerDoctor, TheListGivesEveryDeviceAVerdictAndTheStatusFollows) {
    HUMTONE_SKIP_WITHOUT_PROGRAM();
    const QString humtone = testing::ProgramUnderTest();
    QProcess p;
    // Trying the sound output loads ALSA's plugins, which keep allocations to the end of the process
    // (see test_emulated_port_device); in a sanitizer build they are not this program's leaks.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Appended, not replaced, so options already set are kept: "verbosity=1" becomes
    // "verbosity=1:detect_leaks=0".
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    p.setProcessEnvironment(environment);
    p.start(humtone, {"--speaker=list"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    bool audible = false;
    for (const char* device : {"pcspkr", "ports", "emulated"}) {
        // MultilineOption lets ^ and $ match at every line of the output, and \S after the colon
        // demands a reason that is not blank. The group captures "not usable" whole, so comparing
        // it with "usable" cannot mistake one for the other.
        const QRegularExpression line(QString("^%1 +(usable|not usable): \\S.*$").arg(device),
                                      QRegularExpression::MultilineOption);
        const auto match = line.match(out);
        ASSERT_TRUE(match.hasMatch()) << out.toStdString();
        audible = audible || match.captured(1) == "usable";
    }
    // The expected status is derived from the list just read, so the test holds on a machine with
    // or without a speaker or sound card.
    EXPECT_EQ(p.exitCode(), audible ? 0 : 1) << out.toStdString();
}

// ALSA's default device calls itself "default" whatever it is; the list names the sound server
// behind it from the plugin type its configuration gives it.
TEST(SpeakerDoctor, FindsTheSoundServerPluginBehindAlsasDefaultDevice) {
    const QByteArray saved_home = qgetenv("HOME");
    // qgetenv() returns an empty array both for an unset and for an empty variable, so whether it
    // was set is remembered separately for the restore at the end.
    const bool had_config_path = qEnvironmentVariableIsSet("ALSA_CONFIG_PATH");
    const QByteArray saved_config_path = qgetenv("ALSA_CONFIG_PATH");
    // This variable replaces alsa-lib's main configuration file, the one that pulls in
    // ~/.asoundrc; left set, it could keep the cases' files from being read.
    qunsetenv("ALSA_CONFIG_PATH");
    struct Case {
        std::string asoundrc;
        AlsaDefaultPlugin plugin;
    };
    // The "!" makes the definition replace the system's default device instead of merging with it,
    // so the result does not depend on this machine's own ALSA setup.
    const Case cases[] = {
        {"pcm.!default { type pulse }\n", AlsaDefaultPlugin::PulseAudio},
        {"pcm.!default { type pipewire }\n", AlsaDefaultPlugin::PipeWire},
        {"pcm.!default { type hw card 0 }\n", AlsaDefaultPlugin::Other},
        // An alias is followed to the definition it names.
        {"pcm.server { type pulse }\npcm.!default \"server\"\n", AlsaDefaultPlugin::PulseAudio},
    };
    // The question goes to the sound output module, as the program's does: loaded from beside this test.
    const SoundOutputs& outputs = LoadedSoundOutputs();
    ASSERT_NE(outputs.module, nullptr) << outputs.problem;
    for (const Case& c : cases) {
        // alsa-lib keeps what it read of ~/.asoundrc until its global configuration is dropped.
        snd_config_update_free_global();
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the module asks alsa-lib for the default device.
        std::ofstream(home.filePath(".asoundrc").toStdString()) << c.asoundrc;
        EXPECT_EQ(outputs.module->alsa_default_plugin(), c.plugin) << c.asoundrc;
    }
    // Drops what was read from the last case's home, by now deleted, so that later ALSA calls in
    // this process read the configuration afresh.
    snd_config_update_free_global();
    qputenv("HOME", saved_home);
    if (had_config_path) qputenv("ALSA_CONFIG_PATH", saved_config_path);
}

}  // namespace
}  // namespace humtone::ports
