// The line protocol with the Linux helper (engine/linux/browser_host.py): find, place,
// focus and unfocus the browser's windows.
#include "window_agent.h"

namespace quorvex_engine {

// Commands go out on control_, and a reader thread takes the answers from status_. Find answers
// come back through ui_, where finds_ is used without a lock, so Find belongs on the thread that
// runs that queue. Placement answers go through mutex_ instead, so a caller can block for them.
WindowAgent::WindowAgent(std::shared_ptr<UiQueue> ui, HANDLE control, HANDLE status)
    : ui_(std::move(ui)), control_(control), status_(status) {}

WindowAgent::~WindowAgent() {
    if (control_)
        CloseHandle(control_);
}

void WindowAgent::Start() {
    // The thread's own reference keeps the agent alive until ReadLoop returns; a shared_ptr must
    // already own the agent here.
    auto self = shared_from_this();
    std::thread([self] { self->ReadLoop(); }).detach();
}

void WindowAgent::Command(const std::string& line) {
    if (control_ && !WriteAll(control_, line + "\n"))
        Close();
}

void WindowAgent::Find(int width, int height, std::function<void(XWindow)> done) {
    if (!control_) {
        ui_->Post([done] { done(0); });
        return;
    }
    // An answer names only the size, so a second Find for the same size replaces the first
    // callback. Stored before the command goes out, so a quick answer finds it.
    finds_[{width, height}] = std::move(done);
    Command("find " + std::to_string(width) + " " + std::to_string(height));
}

int WindowAgent::Place(XWindow window, XWindow parent, const RECT& screen, const RECT& top,
                       bool show) {
    int seq = next_seq_++;
    char line[224];
    // Edges become sizes: left 10 and right 110 go out as 10 and 100.
    snprintf(line, sizeof line, "place %d %llu %llu %ld %ld %ld %ld %ld %ld %ld %ld %d", seq,
             static_cast<unsigned long long>(window), static_cast<unsigned long long>(parent),
             screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top,
             top.left, top.top, top.right - top.left, top.bottom - top.top, show ? 1 : 0);
    Command(line);
    return seq;
}

// True means that seq or a later number was answered, or that the reader ended; false means the
// time ran out. Answer 7 also releases a wait for 5.
bool WindowAgent::WaitPlaced(int seq, DWORD timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return placed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return ended_ || done_seq_ >= seq; });
}

void WindowAgent::Focus(XWindow window) {
    Command("focus " + std::to_string(window));
}

void WindowAgent::Unfocus(XWindow window, XWindow next) {
    Command("unfocus " + std::to_string(window) + " " + std::to_string(next));
}

void WindowAgent::Close() {
    if (control_)
        CloseHandle(control_);
    control_ = nullptr;
}

void WindowAgent::ReadLoop() {
    std::string line;
    std::weak_ptr<WindowAgent> weak = shared_from_this();
    while (ReadLine(status_, line)) {
        int seq = 0, width = 0, height = 0;
        unsigned long long xid = 0;
        if (sscanf(line.c_str(), "placed %d", &seq) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_seq_ = std::max(done_seq_, seq);
            placed_.notify_all();
        } else if (sscanf(line.c_str(), "found %d %d %llu", &width, &height, &xid) == 3 ||
                   sscanf(line.c_str(), "missing %d %d", &width, &height) == 2) {
            // A "missing" line leaves xid at 0, which tells the callback there is no window.
            ui_->Post([weak, width, height, xid] {
                auto self = weak.lock();
                if (!self)
                    return;
                auto it = self->finds_.find({width, height});
                if (it == self->finds_.end())
                    return;
                // Taken out before the call, so done can start another Find for the same size
                // without losing the new entry.
                auto done = std::move(it->second);
                self->finds_.erase(it);
                done(static_cast<XWindow>(xid));
            });
        }
    }
    CloseHandle(status_);
    status_ = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        placed_.notify_all();
    }
    // Finds still waiting get no window.
    ui_->Post([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // Moved out first: a callback that calls Find would otherwise change the map being walked.
        auto finds = std::move(self->finds_);
        self->finds_.clear();
        for (auto& entry : finds)
            entry.second(0);
    });
}

} // namespace quorvex_engine
