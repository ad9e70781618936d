// For the emulated PC: holds the speaker's ports as `--speaker=ports` does, gives up its capabilities,
// then starts tests/qemu/port_probe twice, once by a bare fork and exec (rights survive both, so it
// reaches the ports) and once through the program start that System Info uses (it must not).
//   usage: program_start_probe PORT_PROBE RESULT_DIR
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/ports/port_io.h"
#include "platform/speaker_choice/speaker_choice.h"
#include "platform/system/privileges.h"
#include "platform/toolkit/program_launch.h"

int main(int argc, char** argv) {
    using namespace humtone;
    if (argc != 3) return 2;
    const std::string probe = argv[1], dir = argv[2];
    ports::OpenedSpeaker opened = ports::OpenSpeaker({ports::SpeakerKind::Ports, {}});
    if (!opened.problem.empty()) {
        std::printf("PROBE cannot open the ports: %s\n", opened.problem.c_str());
        return 1;
    }
    ports::InstallPortDevice(std::move(opened.device));
    if (const std::string problem = platform::DropAllCapabilities(); !problem.empty()) {
        std::printf("PROBE %s\n", problem.c_str());
        return 1;
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Cap", 0) == 0) std::printf("PROBE %s\n", line.c_str());
    }
    std::fflush(stdout);

    const std::string control = dir + "/control";
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(probe.c_str(), probe.c_str(), "outb", control.c_str(), nullptr);
        ::_exit(127);
    }
    ::waitpid(child, nullptr, 0);

    const QString command = QString::fromStdString(probe + " outb " + dir + "/started");
    const bool started = platform::StartProgram(command) == platform::StartResult::Started;
    std::printf("PROBE started %s\n", started ? "yes" : "no");
    ports::ShutDownPortDevice();
    return started ? 0 : 1;
}
