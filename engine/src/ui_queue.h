// The queue through which work reaches the UI thread.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quorvex_engine {

// Runs tasks on one UI thread, from its message loop (also inside modal loops), through
// messages posted to a message-only window of that thread. One per thread, for the
// thread's lifetime.
class UiQueue {
  public:
    static std::shared_ptr<UiQueue> ForCurrentThread();
    // Any thread. Tasks posted after the thread's window is gone are dropped.
    void Post(std::function<void()> task);
    DWORD thread() const { return thread_; }

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void RunPending();
    HWND window_ = nullptr;
    DWORD thread_ = 0;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool posted_ = false;
};

} // namespace quorvex_engine
