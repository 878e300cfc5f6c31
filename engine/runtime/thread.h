// The engine's worker thread (the launcher, which goes on as the browser's I/O thread), on
// a small stack.
#pragma once

#include <functional>

namespace quorvex_engine {

// Runs `work` on a thread of its own that nobody joins; false when none could start (work
// is then dropped, not run). Its stack reserve is small: each of these waits in a read or
// a write and calls nothing deep, and a thread's touched stack stays committed.
bool StartThread(std::function<void()> work);

} // namespace quorvex_engine
