#include "platform/system/privileges.h"

#include <sys/auxv.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace humtone::platform {

bool StartedWithElevatedRights() {
    return ::getauxval(AT_SECURE) != 0 || ::geteuid() != ::getuid() || ::getegid() != ::getgid();
}

std::string DropAllCapabilities() {
    // The bounding set first: dropping from it needs CAP_SETPCAP, which the next step gives up. A
    // process without CAP_SETPCAP cannot drop it, and then has no capability to regain anyway.
    if (CAP_IS_SUPPORTED(CAP_SETPCAP)) {
        for (cap_value_t cap = 0; CAP_IS_SUPPORTED(cap); ++cap) {
            if (::cap_drop_bound(cap) != 0 && errno != EPERM && errno != EINVAL) {
                return std::string("cannot drop capabilities from the bounding set (") +
                       std::strerror(errno) + ")";
            }
        }
    }
    if (CAP_AMBIENT_SUPPORTED() && ::cap_reset_ambient() != 0) {
        return std::string("cannot clear the ambient capabilities (") + std::strerror(errno) + ")";
    }
    const std::unique_ptr<std::remove_pointer_t<cap_t>, int (*)(void*)> none(::cap_init(), &::cap_free);
    if (!none) return std::string("cannot make an empty capability set (") + std::strerror(errno) + ")";
    if (::cap_set_proc(none.get()) != 0) {
        return std::string("cannot give up the capabilities (") + std::strerror(errno) + ")";
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return std::string("cannot forbid new privileges (") + std::strerror(errno) + ")";
    }
    return {};
}

}  // namespace humtone::platform
