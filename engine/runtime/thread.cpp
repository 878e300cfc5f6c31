// StartThread: a detached worker thread on a small reserved stack.
#include "thread.h"

#include <windows.h>

#include <memory>

namespace quorvex_engine {
namespace {

// Enough for a pipe's read or write loop and the JSON it parses or writes.
constexpr SIZE_T WorkerStackReserve = 256 * 1024;

DWORD WINAPI RunWork(void* parameter) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
    (*work)();
    return 0;
}

} // namespace

bool StartThread(std::function<void()> work) {
    auto held = std::make_unique<std::function<void()>>(std::move(work));
    HANDLE thread = CreateThread(nullptr, WorkerStackReserve, RunWork, held.get(),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread)
        return false;
    held.release();
    CloseHandle(thread);
    return true;
}

} // namespace quorvex_engine
