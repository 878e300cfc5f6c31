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
// messages posted to a message-only window of that thread, and timers of that window. One
// per thread, for the thread's lifetime: the only way work reaches the UI thread.
class UiQueue {
  public:
    static std::shared_ptr<UiQueue> ForCurrentThread();
    // Any thread. Tasks posted after the thread's window is gone are dropped.
    void Post(std::function<void()> task);
    // Any thread: the task runs once `delay_ms` have passed, as a timer of the queue's window
    // (0: as soon as the messages already posted to the thread are through). False when the
    // timer cannot be set; from another thread it is set later, on the UI thread.
    bool PostDelayed(DWORD delay_ms, std::function<void()> task);
    DWORD thread() const { return thread_; }

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void RunPending();
    void RunTimer(UINT_PTR timer);
    HWND window_ = nullptr;
    DWORD thread_ = 0;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool posted_ = false;
    // UI thread only.
    std::map<UINT_PTR, std::function<void()>> timers_;
    UINT_PTR next_timer_ = 1;
};

} // namespace quorvex_engine
