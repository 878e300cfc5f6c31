// UiQueue: the UI thread's task queue and timers, run by its message-only window.
#include "ui_queue.h"

#include <exception>

namespace quorvex_engine {

namespace {
constexpr UINT kRunTasks = WM_APP + 0x51;
const wchar_t kQueueClass[] = L"QuorvexEngineQueue";
} // namespace

std::shared_ptr<UiQueue> UiQueue::ForCurrentThread() {
    // Never freed: the window lives as long as the thread, and workers may still post.
    thread_local std::shared_ptr<UiQueue>* queue = nullptr;
    if (queue)
        return *queue;
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &UiQueue::WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kQueueClass;
        RegisterClassExW(&wc);
    });
    auto created = std::make_shared<UiQueue>();
    created->thread_ = GetCurrentThreadId();
    created->window_ = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(created->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created.get()));
    queue = new std::shared_ptr<UiQueue>(created);
    return created;
}

void UiQueue::Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    // One message in flight is enough: its handler drains the queue.
    if (!posted_)
        posted_ = PostMessageW(window_, kRunTasks, 0, 0) != FALSE;
}

void UiQueue::RunPending() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_ = false;
    }
    // One task at a time from the shared queue: a task that enters a modal loop (a menu, a
    // message box) lets that loop's drain go on with the tasks after it, in order.
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // An event of an unexpected shape is dropped, never allowed to unwind the loop.
        try {
            task();
        } catch (const std::exception&) {
        }
    }
}

bool UiQueue::PostAfter(DWORD milliseconds, std::function<void()> task) {
    if (GetCurrentThreadId() != thread_) {
        // A timer belongs to the thread of its window.
        Post([this, milliseconds, task = std::move(task)]() mutable {
            PostAfter(milliseconds, std::move(task));
        });
        return true;
    }
    UINT_PTR timer = next_timer_++;
    if (!SetTimer(window_, timer, milliseconds, nullptr))
        return false;
    timers_[timer] = std::move(task);
    return true;
}

void UiQueue::RunTimer(UINT_PTR timer) {
    KillTimer(window_, timer);
    auto found = timers_.find(timer);
    if (found == timers_.end())
        return;
    std::function<void()> task = std::move(found->second);
    timers_.erase(found);
    try {
        task();
    } catch (const std::exception&) {
    }
}

LRESULT CALLBACK UiQueue::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTasks || message == WM_TIMER) {
        auto* self = reinterpret_cast<UiQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == kRunTasks)
            self->RunPending();
        else if (self)
            self->RunTimer(static_cast<UINT_PTR>(wparam));
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace quorvex_engine
