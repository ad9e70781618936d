#pragma once
// One speaker, one owner. A real speaker (the kernel's device, or the ports) takes every write from
// whoever sends it, so two programs would cut each other's tones short. The owner holds an advisory
// write lock (fcntl, whole file) that the kernel drops when its process ends, however it ends.
// The emulated speaker needs none: the sound server mixes.

#include <sys/types.h>

#include <string>

namespace humtone::ports {

class SpeakerLock {
  public:
    struct Outcome {
        bool held = false;  // this process owns the speaker now
        bool busy = false;  // another process owns it
        pid_t owner = 0;    // when busy: that process (0 when it could not be told)
        int error = 0;      // when neither: why no lock could be taken (the speaker is then used
                            // unlocked: a folder or file system without locks must not silence it)
    };

    // Locks the file open (for writing) on `fd`: the speaker's device node itself. The lock lives as
    // long as the process keeps a descriptor of that file open.
    static Outcome LockNode(int fd);

    SpeakerLock() = default;
    ~SpeakerLock();
    SpeakerLock(SpeakerLock&& other) noexcept;
    SpeakerLock& operator=(SpeakerLock&& other) noexcept;
    SpeakerLock(const SpeakerLock&) = delete;
    SpeakerLock& operator=(const SpeakerLock&) = delete;

    // Locks the lock file `name` in the system's lock folder (/run/lock), for a speaker that has no
    // file of its own (the ports). On success `lock` holds it.
    static Outcome LockNamed(const std::string& name, SpeakerLock& lock);

  private:
    int fd_ = -1;
};

// "in use by process 1234" (or "in use by another process"), for messages.
std::string InUseText(const SpeakerLock::Outcome& outcome);

}  // namespace humtone::ports
