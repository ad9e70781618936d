#pragma once
// An argument the user typed, fit to be quoted in a one-line message: a message never grows with
// the argument, and a control byte never reaches the terminal to move its cursor or change its state.

#include <cstddef>
#include <string>
#include <string_view>

namespace humtone::platform {

inline constexpr std::size_t kShownArgumentChars = 80;

// At most kShownArgumentChars characters of `text`, then "..." when there was more. Control
// characters (C0, DEL, C1) show as \n, \t or \xNN, and so does every byte that is not UTF-8;
// an escape counts as one character.
std::string ShownArgument(std::string_view text);

}  // namespace humtone::platform
