// Advice names a command only where it can be run, else the package that brings it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system/command_advice.h"
#include "support/fixtures.h"
#include "support/program_run.h"

namespace humtone::platform {
namespace {

namespace fs = std::filesystem;

// bin/aplay runs; text/aplay is a file that may not be run; folder/aplay is a folder.
class CommandAdviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        for (const char* folder : {"bin", "text", "folder/aplay"}) fs::create_directories(root_ / folder);
        std::ofstream(root_ / "bin/aplay") << "#!/bin/sh\n";
        std::ofstream(root_ / "text/aplay") << "#!/bin/sh\n";
        fs::permissions(root_ / "bin/aplay", fs::perms::owner_all);
        fs::permissions(root_ / "text/aplay", fs::perms::owner_read | fs::perms::owner_write);
    }
    std::string in(const char* folder) const { return (root_ / folder).string(); }

    QTemporaryDir dir_;
    fs::path root_;
};

TEST_F(CommandAdviceTest, OnlyAnExecutableFileOnThePathCounts) {
    struct Case {
        std::string path;
        bool found;
    };
    const Case cases[] = {
        {in("bin"), true},
        {in("text") + ":" + in("folder") + ":" + in("bin"), true},  // the later folder has it
        {in("text"), false},                                        // not executable
        {in("folder"), false},                                      // a folder of that name
        {in("text") + ":" + in("folder"), false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandOnPath("aplay", c.path), c.found) << c.path;
    EXPECT_FALSE(CommandOnPath("bin/aplay", root_.string()));  // a name, not a path
    EXPECT_FALSE(CommandOnPath("", in("bin")));
}

TEST_F(CommandAdviceTest, NamesThePackageOfACommandThatIsNotThere) {
    {
        const testing::EnvVar path("PATH", QByteArray::fromStdString(in("bin")));
        EXPECT_EQ(CommandAdvice("aplay -l", "alsa-utils"), "aplay -l");
    }
    const testing::EnvVar path("PATH", QByteArray::fromStdString(in("text")));
    EXPECT_EQ(CommandAdvice("aplay -l", "alsa-utils"), "aplay -l (from the package alsa-utils)");
}

// The program's own advice for a silent emulated speaker, on a machine without aplay.
TEST_F(CommandAdviceTest, TheSpeakerListNamesThePackageWhereAplayIsMissing) {
    HUMTONE_SKIP_WITHOUT_PROGRAM();
    const QString humtone = testing::ProgramUnderTest();
    QTemporaryDir runtime;  // no sound server in it
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", QString::fromStdString(in("text")));
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("PIPEWIRE_REMOTE", runtime.filePath("none"));
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(humtone, {"--speaker=list"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string out = p.readAllStandardOutput().toStdString();
    if (out.find("emulated  usable") != std::string::npos) GTEST_SKIP() << "a sound card answers here";
    EXPECT_NE(out.find("check the sound card with: aplay -l (from the package alsa-utils)"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace humtone::platform
