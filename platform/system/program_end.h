#pragma once
// An immediate end of the program: no window's close handlers run and no event loop unwinds, even
// from inside a modal window or a sweep's wait. Callers silence the speaker first.

namespace humtone::platform {

[[noreturn]] void EndProgram(int status);

}  // namespace humtone::platform
