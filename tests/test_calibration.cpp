#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "calibration/calibration.h"
#include "engine/module1.h"
#include "support/fixtures.h"

namespace humtone::calibration {
namespace {

constexpr const char* kSixLines = "Calibration\r\nfor\r\nthis\r\nmachine\r\n\r\nclock:\r\n";

struct FileCase {
    const char* name;
    std::optional<std::string> contents;  // nullopt: no file at all
    std::int32_t clock;
    const char* report;
};

class Calibration : public ::testing::Test {
  protected:
    void SetUp() override { testing::ResetEngineState(); }
    void TearDown() override { testing::ResetEngineState(); }
    QTemporaryDir dir_;
};

TEST_F(Calibration, FilesAsTheyComeFromUsers) {
    const std::string six = kSixLines;
    const FileCase cases[] = {
        {"no file", std::nullopt, 0, "Calibration value is 1193280"},
        {"six lines", six, 0, "Calibration value is 1193280"},
        {"plain", six + "1193182\r\n", 1193182, "Calibration value is  1193182"},
        {"blanks and note", six + "   1193182, measured 2024\r\n", 1193182, "Calibration value is  1193182"},
        {"zero", six + "0\r\n", 0, "Calibration value is 1193280"},
        {"letters", six + "fast\r\n", 0, "Calibration value is 1193280"},
        {"beyond 32 bits", six + "2147483648\r\n", 0, "Calibration value is 1193280"},
        {"largest", six + "2147483647\r\n", 2147483647, "Calibration value is  2147483647"},
        {"negative", six + "-1193280\r\n", -1193280, "Calibration value is -1193280"},
        {"CR only", "a\rb\rc\rd\re\rf\r1193000\r", 1193000, "Calibration value is  1193000"},
        {"LF only", "a\nb\nc\nd\ne\nf\n1193100\n", 1193100, "Calibration value is  1193100"},
        {"no final line end", six + "1193200", 1193200, "Calibration value is  1193200"},
        {"line 8 ignored", six + "1193182\r\n999\r\n", 1193182, "Calibration value is  1193182"},
        {"empty line 7", six + "\r\n1193182\r\n", 0, "Calibration value is 1193280"},
        {"empty file", "", 0, "Calibration value is 1193280"},
    };
    for (const auto& c : cases) {
        testing::ResetEngineState();
        const std::string path = dir_.filePath(QString::fromLatin1(c.name)).toStdString();
        if (c.contents) std::ofstream(path, std::ios::binary) << *c.contents;
        ReadCalibration(path);
        EXPECT_EQ(Module1::CalibrationClock, c.clock) << c.name;
        EXPECT_EQ(CalibrationReport(), c.report) << c.name;
    }
}

TEST_F(Calibration, AFailedReadLeavesTheClockAsItWas) {
    Module1::CalibrationClock = 1234567;
    EXPECT_FALSE(ParseCalibrationClock(std::string(kSixLines) + "99999999999\r\n"));
    ReadCalibration(dir_.filePath(QStringLiteral("missing")).toStdString());
    ReadCalibration(dir_.path().toStdString());  // a folder, not a file
    EXPECT_EQ(Module1::CalibrationClock, 1234567);
}

// Runs ReadCalibration(path) on a thread of its own; true when it returned within a bound far above
// any file read. When it did not, `unblock` lets the stuck read end, so that the test fails instead
// of hanging.
bool ReadReturns(const std::string& path, const std::function<void()>& unblock) {
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread reader([&] {
        ReadCalibration(path);
        returned.set_value();
    });
    const bool in_time = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!in_time) unblock();
    reader.join();
    return in_time;
}

// A FIFO, a device or a folder named like the file counts as no file, whatever it would give: the
// read returns at once and the default clock stays, with its report.
TEST_F(Calibration, AFifoADeviceOrAFolderCountsAsNoFile) {
    const std::string fifo = dir_.filePath(QStringLiteral("fifo")).toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link_to_fifo = dir_.filePath(QStringLiteral("link")).toStdString();
    ASSERT_EQ(::symlink(fifo.c_str(), link_to_fifo.c_str()), 0);
    // A reader stuck in its open of a writerless FIFO is released by a writer that comes and goes.
    const auto release_reader = [&] {
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
    };

    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"FIFO without a writer", fifo},       {"symbolic link to that FIFO", link_to_fifo},
        {"device of zeros", "/dev/zero"},      {"empty device", "/dev/null"},
        {"folder", dir_.path().toStdString()},
    };
    for (const auto& c : cases) {
        testing::ResetEngineState();
        EXPECT_TRUE(ReadReturns(c.path, release_reader)) << c.name;
        EXPECT_EQ(Module1::CalibrationClock, 0) << c.name;
        EXPECT_EQ(CalibrationReport(), "Calibration value is 1193280") << c.name;
    }

    // A FIFO that holds a whole valid file, with its writer still there, is not read either.
    testing::ResetEngineState();
    int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // never waits, keeps the FIFO open
    ASSERT_GE(writer, 0);
    const std::string valid = std::string(kSixLines) + "1193182\r\n";
    ASSERT_EQ(::write(writer, valid.data(), valid.size()), static_cast<ssize_t>(valid.size()));
    EXPECT_TRUE(ReadReturns(fifo, [&] {
        ::close(writer);
        writer = -1;
    }));
    if (writer >= 0) ::close(writer);
    EXPECT_EQ(Module1::CalibrationClock, 0);

    // A symbolic link to a regular file is that file.
    testing::ResetEngineState();
    const std::string real = dir_.filePath(QStringLiteral("real")).toStdString();
    std::ofstream(real, std::ios::binary) << kSixLines << "1193182\r\n";
    const std::string link_to_real = dir_.filePath(QStringLiteral("link to real")).toStdString();
    ASSERT_EQ(::symlink(real.c_str(), link_to_real.c_str()), 0);
    ReadCalibration(link_to_real);
    EXPECT_EQ(Module1::CalibrationClock, 1193182);
}

TEST_F(Calibration, TheFileIsFoundInTheCurrentFolderAndSetsTheDivisor) {
    std::ofstream(dir_.filePath(QString::fromLatin1(kCalibrationFileName)).toStdString(), std::ios::binary)
        << kSixLines << "1193182\r\n";
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    ReadCalibration();
    QDir::setCurrent(previous);
    EXPECT_EQ(Module1::CalibrationClock, 1193182);
    EXPECT_EQ(*Module1::ChipDivisor(1000), 1193);
    EXPECT_EQ(*Module1::ChipDivisor(37), 32248);
}

}  // namespace
}  // namespace humtone::calibration
