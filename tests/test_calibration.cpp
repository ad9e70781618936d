#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>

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
