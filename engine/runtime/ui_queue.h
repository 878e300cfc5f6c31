// The task queue of a UI thread, drained by that thread's message loop.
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
    // Runs the task after a while, from a timer of the queue's window: WM_TIMER comes only
    // once no other message is waiting, so even with no delay the task runs after what is
    // already posted. False when no timer could be set (on the queue's own thread; from
    // another, the timer is set there and a failure drops the task).
    bool PostAfter(DWORD milliseconds, std::function<void()> task);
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
    std::map<UINT_PTR, std::function<void()>> timers_; // the queue's thread only
    UINT_PTR next_timer_ = 1;
};

} // namespace quorvex_engine
