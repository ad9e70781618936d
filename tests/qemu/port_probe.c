/* A static helper for the emulated PC's guest scripts (built by tests/e2e/qemu_speaker.sh).
 *   port_probe pgrun PROGRAM [ARG]...  runs PROGRAM in a process group of its own, under this shell's
 *                                      session: a job whose stop signals are not discarded as they
 *                                      are in an orphaned group (a script's background job is one)
 *   port_probe outb FILE               writes port 0x61 back with the value read from it, with
 *                                      whatever port rights this process inherited, and appends
 *                                      "WROTE" to FILE, or "SEGV" when it has none */
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/io.h>
#include <unistd.h>

static int result_fd = -1;

static void say(const char* text) {
    if (write(result_fd, text, strlen(text)) < 0) _exit(3);
}

static void on_segv(int signal_number) {
    (void)signal_number;
    say("SEGV\n");
    _exit(1);
}

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "pgrun") == 0) {
        setpgid(0, 0);
        execv(argv[2], argv + 2);
        return 127;
    }
    if (argc == 3 && strcmp(argv[1], "outb") == 0) {
        result_fd = open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (result_fd < 0) return 2;
        signal(SIGSEGV, on_segv);
        say("trying\n");
        outb(inb(0x61), 0x61);
        say("WROTE\n");
        return 0;
    }
    return 2;
}
