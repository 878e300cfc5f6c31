// Text conversions, the UI-thread task queue and the DevTools connection over its pipe.
#include "internal.h"

namespace quorvex_engine {

std::string ToUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                        nullptr, nullptr);
    return out;
}

std::string ToUtf8(LPCWSTR text) {
    return text ? ToUtf8(std::wstring(text)) : std::string();
}

std::wstring ToWide(const std::string& text) {
    if (text.empty())
        return {};
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

LPWSTR CoTaskCopy(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out)
        memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return out;
}

// ---- UiQueue ----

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

// ---- pipes ----

bool ReadLine(HANDLE pipe, std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(pipe, &c, 1, &got, nullptr) || got == 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

bool WriteAll(HANDLE pipe, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        DWORD wrote = 0;
        if (!WriteFile(pipe, data.data() + done, static_cast<DWORD>(data.size() - done), &wrote,
                       nullptr) ||
            wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

// ---- DevTools ----

namespace {
// How long the writer waits for more before it ends.
constexpr auto kWriterIdle = std::chrono::milliseconds(1500);
} // namespace

DevTools::~DevTools() = default;

void DevTools::Open(HANDLE to_browser, HANDLE from_browser, EventHandler events,
                    std::function<void()> dropped) {
    to_browser_ = to_browser;
    from_browser_ = from_browser;
    events_ = std::move(events);
    dropped_ = std::move(dropped);
    alive_ = true;
    auto self = shared_from_this();
    std::thread([self] { self->ReadLoop(); }).detach();
}

void DevTools::Send(const std::string& method, json params, const std::string& session,
                    Reply reply) {
    Queue(method, std::move(params), session, std::move(reply), false);
}

void DevTools::SendInOrder(const std::string& method, json params, const std::string& session,
                           Reply reply) {
    Queue(method, std::move(params), session, std::move(reply), true);
}

void DevTools::Queue(const std::string& method, json params, const std::string& session,
                     Reply reply, bool in_order) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!alive_ || stopping_ || closing_) {
        lock.unlock();
        if (reply)
            ui_->Post([reply = std::move(reply)] {
                reply(false, json{{"message", "browser connection closed"}});
            });
        return;
    }
    int id = next_id_++;
    json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty())
        message["sessionId"] = session;
    if (reply)
        pending_[id] = Pending{std::move(reply), in_order};
    std::string text = message.dump();
    text += '\0';
    outgoing_.push_back(std::move(text));
    WakeWriter();
}

void DevTools::WakeWriter() {
    if (writing_) {
        wake_.notify_one();
        return;
    }
    if (closed_writes_ || !to_browser_)
        return;
    writing_ = true;
    auto self = shared_from_this();
    std::thread([self] { self->WriteLoop(); }).detach();
}

void DevTools::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    WakeWriter();
}

void DevTools::WriteLoop() {
    for (;;) {
        std::string text;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            bool woken = wake_.wait_for(
                lock, kWriterIdle, [this] { return stopping_ || closing_ || !outgoing_.empty(); });
            if (!woken) {
                // Idle: the next Send starts another writer.
                writing_ = false;
                return;
            }
            if (outgoing_.empty() || stopping_)
                break;
            text = std::move(outgoing_.front());
            outgoing_.pop_front();
        }
        if (!WriteAll(to_browser_, text))
            break;
    }
    // The browser reads the end of its pipe and quits.
    CloseHandle(to_browser_);
    std::lock_guard<std::mutex> lock(mutex_);
    to_browser_ = nullptr;
    closed_writes_ = true;
    writing_ = false;
    written_.notify_all();
}

void DevTools::ReadLoop() {
    std::string pending;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from_browser_, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                      nullptr) ||
            got == 0)
            break;
        pending.append(buffer.data(), got);
        size_t start = 0;
        for (size_t end; (end = pending.find('\0', start)) != std::string::npos; start = end + 1) {
            json parsed =
                json::parse(pending.begin() + static_cast<std::ptrdiff_t>(start),
                            pending.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
            // A message of an unexpected shape is dropped, never allowed to end the thread.
            try {
                Deliver(parsed);
            } catch (const std::exception&) {
            }
        }
        pending.erase(0, start);
    }
    CloseHandle(from_browser_);
    from_browser_ = nullptr;
    Fail();
}

void DevTools::Deliver(const json& parsed) {
    if (!parsed.is_object())
        return;
    auto id = parsed.find("id");
    if (id != parsed.end() && id->is_number_integer()) {
        Pending pending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = pending_.find(id->get<int>());
            if (it != pending_.end()) {
                pending = std::move(it->second);
                pending_.erase(it);
            }
        }
        Reply reply = std::move(pending.reply);
        if (!reply)
            return;
        bool ok = !parsed.contains("error");
        json result =
            ok ? parsed.value("result", json::object()) : parsed.value("error", json::object());
        if (pending.in_order) {
            reply(ok, result);
            return;
        }
        // Moved, not copied: the last reference to what a reply holds goes on the UI thread.
        ui_->Post(
            [reply = std::move(reply), ok, result = std::move(result)] { reply(ok, result); });
        return;
    }
    auto method = parsed.find("method");
    if (method != parsed.end() && method->is_string() && events_) {
        static const json empty = json::object();
        auto params = parsed.find("params");
        events_(method->get<std::string>(), params != parsed.end() ? *params : empty,
                parsed.value("sessionId", std::string()));
    }
}

void DevTools::Fail() {
    std::map<int, Pending> pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        alive_ = false;
        stopping_ = true;
        pending.swap(pending_);
        outgoing_.clear();
    }
    {
        // The browser's end closes with the writer; without one running it closes here.
        std::unique_lock<std::mutex> lock(mutex_);
        WakeWriter();
        written_.wait(lock, [this] { return !writing_; });
    }
    for (auto& entry : pending) {
        Reply reply = std::move(entry.second.reply);
        if (entry.second.in_order) {
            reply(false, json{{"message", "browser connection closed"}});
            continue;
        }
        ui_->Post([reply = std::move(reply)] {
            reply(false, json{{"message", "browser connection closed"}});
        });
    }
    if (dropped_)
        dropped_();
}

} // namespace quorvex_engine
