#include "platform/system/program_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/io.h>)
#include <sys/io.h>
#define HUMTONE_HAS_IOPERM 1
#else
#define HUMTONE_HAS_IOPERM 0
#endif

namespace humtone::platform {
namespace {

// The x86 I/O address space: ioperm's bitmap covers all of it.
[[maybe_unused]] constexpr unsigned long kIoPorts = 0x10000;

}  // namespace

// An exec failure comes back through a pipe. The child gives up any I/O port rights first: ioperm
// rights survive both fork and execve, and another program has no business with the speaker's ports.
bool StartDetached(const std::vector<std::string>& argv_text) {
    if (argv_text.empty()) return false;
    // Everything the child needs is made here: after fork it may only make async-signal-safe calls.
    std::vector<char*> argv;
    for (const std::string& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        if (::fork() != 0) ::_exit(0);  // the grandchild is adopted by init; this child is reaped
        RevokePortRights();
        // What this program ignores or blocks is no business of the other.
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &action, nullptr);
        ::sigaction(SIGXFSZ, &action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Nothing read: the pipe closed on a successful exec.
    return n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool OpenClosedStandardDescriptors() noexcept {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Inherited by the programs this one starts, as a shell's redirection would be.
        int opened = -1;
        do {
            opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        } while (opened < 0 && errno == EINTR);
        if (opened < 0) return false;
        // The lower ones are open by now, so this is the number asked for; if not, it is moved there.
        if (opened != fd) {
            const int moved = ::dup2(opened, fd);
            const int error = errno;
            ::close(opened);
            if (moved != fd) {
                errno = error;
                return false;
            }
        }
    }
    return true;
}

void RevokePortRights() noexcept {
#if HUMTONE_HAS_IOPERM
    // Clearing needs no privilege. Every port, so that nothing this program was granted remains.
    [[maybe_unused]] const int result = ::ioperm(0, kIoPorts, 0);
#endif
}

}  // namespace humtone::platform
