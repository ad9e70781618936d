#pragma once
// Processing window events from inside a handler, for code that waits without returning to the
// main loop (a sweep waiting for its step timer).

#include <functional>

namespace humtone::platform {

// Processes events until done() is true. Between events it sleeps in the event loop's own wait,
// so the wait costs no processor time; a timer tick or any input wakes it.
void PumpUntil(const std::function<bool()>& done);

}  // namespace humtone::platform
