// The regular-file reader every settings, calibration and tune file goes through, and the holder
// that closes its descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <fstream>
#include <string>

#include "platform/system/file_reader.h"

namespace humtone {
namespace {

using platform::InputProblem;
using platform::OverLimit;

// F_GETFD only asks for the descriptor's flags, so probing changes nothing; it fails for a number
// that is not open. A closed number can be handed out again, so ask before anything else opens a
// descriptor.
bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FileReader, ReadsOnlyARegularFileAndHoldsItToTheLimit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string text = "first line\r\nsecond\n";
    // One byte over the limit of 1000 used below, the smallest size that counts as too long.
    const std::string large(1001, 'B');
    // Each stream is a temporary, closed at the end of its statement, so the files are complete
    // before the first read.
    std::ofstream(folder + "/text") << text;
    std::ofstream(folder + "/empty");
    std::ofstream(folder + "/large") << large;
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string held_fifo = folder + "/held_fifo";
    ASSERT_EQ(::mkfifo(held_fifo.c_str(), 0600), 0);
    // A writer that never closes: a read of this FIFO would never see its end.
    const platform::UniqueFd writer(::open(held_fifo.c_str(), O_RDWR | O_NONBLOCK));
    // On Linux O_RDWR opens a FIFO without waiting for a peer. The holder lives to the end of the
    // test, so the writer is there for every case.
    ASSERT_TRUE(writer.valid());

    struct Case {
        std::string path;
        OverLimit over;
        InputProblem problem;
        std::string bytes;
        // The errno value expected with Unreadable, and 0 for the other outcomes.
        int error;
    };
    // A path that leads through a plain file, as text/below does, gives ENOTDIR, whereas a name
    // that does not exist gives ENOENT.
    const Case cases[] = {
        {folder + "/text", OverLimit::Refuse, InputProblem::None, text, 0},
        {folder + "/text", OverLimit::KeepFirst, InputProblem::None, text, 0},
        {folder + "/empty", OverLimit::Refuse, InputProblem::None, "", 0},
        {folder + "/missing", OverLimit::Refuse, InputProblem::Unreadable, "", ENOENT},
        {folder + "/missing", OverLimit::KeepFirst, InputProblem::Unreadable, "", ENOENT},
        {folder + "/text/below", OverLimit::Refuse, InputProblem::Unreadable, "", ENOTDIR},
        {folder, OverLimit::Refuse, InputProblem::NotARegularFile, "", 0},
        {fifo, OverLimit::Refuse, InputProblem::NotARegularFile, "", 0},
        {held_fifo, OverLimit::KeepFirst, InputProblem::NotARegularFile, "", 0},
        {"/dev/zero", OverLimit::Refuse, InputProblem::NotARegularFile, "", 0},
        {"/dev/zero", OverLimit::KeepFirst, InputProblem::NotARegularFile, "", 0},
        // Over the bound: refused unread, or cut to its first 1000 bytes.
        {folder + "/large", OverLimit::Refuse, InputProblem::TooLong, "", 0},
        {folder + "/large", OverLimit::KeepFirst, InputProblem::TooLong, std::string(1000, 'B'), 0},
    };
    for (const Case& c : cases) {
        const platform::InputBytes input = platform::ReadFileAtMost(c.path, 1000, c.over);
        EXPECT_EQ(input.problem, c.problem) << c.path;
        EXPECT_EQ(input.bytes, c.bytes) << c.path;
        EXPECT_EQ(input.error, c.error) << c.path;
    }
    // The FIFO was looked at, never opened: with no reader, a writer's open still finds none.
    const int late_writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // With O_NONBLOCK this open fails at once when nobody reads the FIFO; without it the call
    // would wait for a reader.
    EXPECT_EQ(late_writer, -1);
    EXPECT_EQ(errno, ENXIO);
    if (late_writer >= 0) ::close(late_writer);
}

// The limit is inclusive: 1000 bytes pass under a limit of 1000 with either OverLimit choice, and
// the same file is TooLong under 999.
TEST(FileReader, AFileOfExactlyTheLimitIsWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/exact";
    std::ofstream(path) << std::string(1000, 'A');
    for (const OverLimit over : {OverLimit::Refuse, OverLimit::KeepFirst}) {
        const platform::InputBytes input = platform::ReadFileAtMost(path, 1000, over);
        EXPECT_EQ(input.problem, InputProblem::None);
        EXPECT_EQ(input.bytes, std::string(1000, 'A'));
    }
    EXPECT_EQ(platform::ReadFileAtMost(path, 999).problem, InputProblem::TooLong);
}

TEST(FileReader, TheHolderClosesItsDescriptorOnceWhereverItGoes) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    {
        platform::UniqueFd read_end(fds[0]);
        // Ownership passes from read_end to moved to assigned while the number stays the same. At
        // the closing brace only assigned still has a descriptor to close.
        platform::UniqueFd moved(std::move(read_end));
        EXPECT_FALSE(read_end.valid());  // NOLINT(bugprone-use-after-move): a moved holder holds none
        EXPECT_EQ(moved.get(), fds[0]);
        platform::UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.get(), fds[0]);
        EXPECT_TRUE(IsOpen(fds[0]));
    }
    EXPECT_FALSE(IsOpen(fds[0]));

    platform::UniqueFd write_end(fds[1]);
    const int released = write_end.release();
    EXPECT_FALSE(write_end.valid());
    // Resetting a holder that gave its descriptor up must leave that descriptor open, since the
    // caller owns it now.
    write_end.reset();
    EXPECT_TRUE(IsOpen(released));  // given up, not closed
    // Given back, the descriptor is the holder's again, so the reset without an argument closes
    // it.
    write_end.reset(released);
    write_end.reset();
    EXPECT_FALSE(IsOpen(released));
}

}  // namespace
}  // namespace humtone
