// The line protocol with the Linux helper (engine/runtime/linux/browser_host.py): find, place,
// focus and unfocus the browser's windows.
#include "window_agent.h"

namespace quorvex_engine {

WindowAgent::WindowAgent(std::shared_ptr<UiQueue> ui, HANDLE control, HANDLE status)
    : ui_(std::move(ui)), control_(control), status_(status) {}

WindowAgent::~WindowAgent() {
    if (control_)
        CloseHandle(control_);
    // Not started: the reports were never the loop's.
    if (status_)
        CloseHandle(status_);
}

void WindowAgent::Start(IoLoop& loop) {
    auto self = shared_from_this();
    // Reports are short lines; a read takes what has come.
    loop.Read(
        std::exchange(status_, nullptr), 512,
        [self](const char* data, size_t size) { self->Received(data, size); },
        [self] { self->ReportsEnded(); });
}

void WindowAgent::Command(const std::string& line) {
    if (!control_)
        return;
    if (!WriteAll(control_, line + "\n"))
        Close();
}

void WindowAgent::Find(int width, int height, std::function<void(XWindow)> done) {
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended = ended_;
    }
    // A helper that has ended answers nothing, and its end has already let the finds of
    // its time go: this one gets no window now, or its page would wait forever.
    if (!control_ || ended) {
        ui_->Post([done] { done(0); });
        return;
    }
    finds_[{width, height}] = std::move(done);
    Command("find " + std::to_string(width) + " " + std::to_string(height));
}

int WindowAgent::Place(XWindow window, XWindow parent, const RECT& screen, const RECT& top,
                       bool show) {
    int seq = next_seq_++;
    char line[224];
    snprintf(line, sizeof line, "place %d %llu %llu %ld %ld %ld %ld %ld %ld %ld %ld %d", seq,
             static_cast<unsigned long long>(window), static_cast<unsigned long long>(parent),
             screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top,
             top.left, top.top, top.right - top.left, top.bottom - top.top, show ? 1 : 0);
    Command(line);
    return seq;
}

bool WindowAgent::WaitPlaced(int seq, DWORD timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return placed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return ended_ || done_seq_ >= seq; });
}

void WindowAgent::Focus(XWindow window) {
    Command("focus " + std::to_string(window));
}

void WindowAgent::Activate(XWindow top) {
    Command("activate " + std::to_string(top));
}

void WindowAgent::Unfocus(XWindow window, XWindow next) {
    Command("unfocus " + std::to_string(window) + " " + std::to_string(next));
}

void WindowAgent::Close() {
    if (control_)
        CloseHandle(control_);
    control_ = nullptr;
    // No find is carried out from now on: those waiting get no window, from the queue as any
    // answer (the helper may say nothing more).
    std::weak_ptr<WindowAgent> weak = weak_from_this();
    ui_->Post([weak] {
        if (auto self = weak.lock())
            self->DropFinds();
    });
}

void WindowAgent::DropFinds() {
    auto finds = std::move(finds_);
    finds_.clear();
    for (auto& entry : finds)
        entry.second(0);
}

void WindowAgent::Received(const char* data, size_t size) {
    received_.append(data, size);
    size_t start = 0;
    for (size_t end; (end = received_.find('\n', start)) != std::string::npos; start = end + 1)
        Report(received_.substr(start, end - start));
    received_.erase(0, start);
}

void WindowAgent::Report(const std::string& line) {
    int seq = 0, width = 0, height = 0;
    unsigned long long xid = 0;
    if (sscanf(line.c_str(), "placed %d", &seq) == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_seq_ = std::max(done_seq_, seq);
        placed_.notify_all();
        return;
    }
    if (sscanf(line.c_str(), "found %d %d %llu", &width, &height, &xid) != 3 &&
        sscanf(line.c_str(), "missing %d %d", &width, &height) != 2)
        return;
    std::weak_ptr<WindowAgent> weak = shared_from_this();
    ui_->Post([weak, width, height, xid] {
        auto self = weak.lock();
        if (!self)
            return;
        auto it = self->finds_.find({width, height});
        if (it == self->finds_.end())
            return;
        auto done = std::move(it->second);
        self->finds_.erase(it);
        done(static_cast<XWindow>(xid));
    });
}

// The helper has ended (the loop has closed the pipe).
void WindowAgent::ReportsEnded() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        placed_.notify_all();
    }
    // Finds still waiting get no window.
    std::weak_ptr<WindowAgent> weak = shared_from_this();
    ui_->Post([weak] {
        if (auto self = weak.lock())
            self->DropFinds();
    });
}

} // namespace quorvex_engine
