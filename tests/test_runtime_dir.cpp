// Where the session's servers are looked for, from the environment alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/system/runtime_dir.h"

namespace humtone {
namespace {

using Variables = std::map<std::string, std::string>;

// The lookup captures its own copy of the map, so it stays valid after the argument is gone.
platform::EnvironmentLookup From(const Variables& variables) {
    return [variables](const char* name) {
        const auto found = variables.find(name);
        // A name that is not in the map gives an empty string, just as one set to "" does. The
        // code under test can't tell the two apart through this lookup, which is the rule the
        // "unset" and "empty" rows rest on.
        return found != variables.end() ? found->second : std::string();
    };
}

// Two choices make the path: the folder is PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR, and the
// socket's name is PIPEWIRE_REMOTE, else pipewire-0. A relative name with no folder gives no path
// at all.
TEST(RuntimeDir, PipeWireSocketFollowsItsVariablesThenTheRuntimeFolder) {
    struct Case {
        Variables variables;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/pipewire-0"},
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"PIPEWIRE_REMOTE", "pipewire-1"}},
         "/run/user/1000/pipewire-1"},
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"PIPEWIRE_RUNTIME_DIR", "/tmp/pw"}}, "/tmp/pw/pipewire-0"},
        {{{"PIPEWIRE_RUNTIME_DIR", "/tmp/pw"}, {"PIPEWIRE_REMOTE", "other"}}, "/tmp/pw/other"},
        // An absolute remote needs no folder.
        {{{"PIPEWIRE_REMOTE", "/srv/pw.sock"}}, "/srv/pw.sock"},
        {{{"PIPEWIRE_REMOTE", "/srv/pw.sock"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/srv/pw.sock"},
        // Empty reads as unset.
        {{{"PIPEWIRE_RUNTIME_DIR", ""}, {"XDG_RUNTIME_DIR", "/run/user/7"}, {"PIPEWIRE_REMOTE", ""}},
         "/run/user/7/pipewire-0"},
        {{}, std::nullopt},
        {{{"XDG_RUNTIME_DIR", ""}}, std::nullopt},
        {{{"PIPEWIRE_REMOTE", "pipewire-0"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::PipeWireSocketPath(From(c.variables)), c.path) << c.path.value_or("(none)");
    }
}

// The two folders take different tails: PULSE_RUNTIME_PATH gets only /native, as in
// /tmp/pulse/native, while XDG_RUNTIME_DIR gets /pulse/native.
TEST(RuntimeDir, PulseSocketFollowsItsRuntimePathThenTheRuntimeFolder) {
    struct Case {
        Variables variables;
        std::optional<std::string> path;
        // Whether PULSE_SERVER holds a non-empty value. It is checked apart from the path: in the
        // tcp row the path is absent because no folder is set.
        bool server_named;
    };
    const Case cases[] = {
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/pulse/native", false},
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"PULSE_RUNTIME_PATH", "/tmp/pulse"}},
         "/tmp/pulse/native",
         false},
        {{{"PULSE_RUNTIME_PATH", "/tmp/pulse"}}, "/tmp/pulse/native", false},
        {{{"PULSE_RUNTIME_PATH", ""}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, "/run/user/7/pulse/native", false},
        {{{"XDG_RUNTIME_DIR", ""}}, std::nullopt, false},
        {{}, std::nullopt, false},
        {{{"PULSE_SERVER", "tcp:otherhost"}}, std::nullopt, true},
        {{{"PULSE_SERVER", ""}, {"XDG_RUNTIME_DIR", "/r"}}, "/r/pulse/native", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::PulseSocketPath(From(c.variables)), c.path) << c.path.value_or("(none)");
        EXPECT_EQ(platform::PulseServerNamed(From(c.variables)), c.server_named) << c.path.value_or("(none)");
    }
}

// The display comes in as an argument, not through the lookup. An empty one means wayland-0, and
// an absolute one is the path itself, with no folder needed.
TEST(RuntimeDir, WaylandSocketIsTheDisplayInTheRuntimeFolder) {
    struct Case {
        std::string display;
        Variables variables;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/wayland-0"},
        {"wayland-1", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/wayland-1"},
        {"/tmp/wl.sock", {}, "/tmp/wl.sock"},
        {"wayland-1", {}, std::nullopt},
        {"", {{"XDG_RUNTIME_DIR", ""}}, std::nullopt},
        // Only XDG_RUNTIME_DIR counts for Wayland.
        {"wayland-0", {{"PIPEWIRE_RUNTIME_DIR", "/tmp/pw"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::WaylandSocketPath(c.display, From(c.variables)), c.path) << c.display;
    }
}

// Checks the real lookup against the same rule From() keeps. The variable's name belongs to this
// test, so changing the environment of the whole process here doesn't disturb the variables the
// session uses.
TEST(RuntimeDir, TheProcessEnvironmentReadsUnsetAsEmpty) {
    ASSERT_EQ(::setenv("HUMTONE_TEST_RUNTIME_DIR_VALUE", "/run/x", 1), 0);
    EXPECT_EQ(platform::ProcessEnvironment("HUMTONE_TEST_RUNTIME_DIR_VALUE"), "/run/x");
    ASSERT_EQ(::unsetenv("HUMTONE_TEST_RUNTIME_DIR_VALUE"), 0);
    EXPECT_EQ(platform::ProcessEnvironment("HUMTONE_TEST_RUNTIME_DIR_VALUE"), "");
}

}  // namespace
}  // namespace humtone
