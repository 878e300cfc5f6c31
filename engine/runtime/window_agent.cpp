// The line protocol with the Linux helper (engine/runtime/linux/browser_host.py): find, place,
// focus and unfocus the browser's windows.
#include "window_agent.h"
#include "thread.h"

namespace quorvex_engine {

WindowAgent::WindowAgent(std::shared_ptr<UiQueue> ui, HANDLE control, HANDLE status)
    : ui_(std::move(ui)), control_(control), status_(status) {}

namespace {
// How long a reader waits for the next command before it ends.
constexpr auto kReaderIdle = std::chrono::milliseconds(1500);
} // namespace

WindowAgent::~WindowAgent() {
    if (control_)
        CloseHandle(control_);
    // A reader holds the agent: none runs now.
    if (status_)
        CloseHandle(status_);
}

// The reader starts with the first command that awaits a report.
void WindowAgent::Start() {}

void WindowAgent::Command(const std::string& line, bool answered) {
    if (!control_)
        return;
    if (answered) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ended_) {
            ++awaiting_;
            if (reading_) {
                awaited_.notify_one();
            } else {
                auto self = shared_from_this();
                reading_ = StartThread([self] { self->ReadLoop(); });
            }
        }
    }
    if (!WriteAll(control_, line + "\n"))
        Close();
}

void WindowAgent::Find(int width, int height, std::function<void(XWindow)> done) {
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended = ended_;
    }
    // A helper that has ended answers nothing, and its reader has already let the finds of
    // its time go: this one gets no window now, or its page would wait forever.
    if (!control_ || ended) {
        ui_->Post([done] { done(0); });
        return;
    }
    finds_[{width, height}] = std::move(done);
    Command("find " + std::to_string(width) + " " + std::to_string(height), true);
}

int WindowAgent::Place(XWindow window, XWindow parent, const RECT& screen, const RECT& top,
                       bool show) {
    int seq = next_seq_++;
    char line[224];
    snprintf(line, sizeof line, "place %d %llu %llu %ld %ld %ld %ld %ld %ld %ld %ld %d", seq,
             static_cast<unsigned long long>(window), static_cast<unsigned long long>(parent),
             screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top,
             top.left, top.top, top.right - top.left, top.bottom - top.top, show ? 1 : 0);
    Command(line, true);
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
    // answer (a reader may still be blocked on a helper that says nothing more).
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

void WindowAgent::ReadLoop() {
    std::string line;
    std::weak_ptr<WindowAgent> weak = shared_from_this();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!awaited_.wait_for(lock, kReaderIdle, [this] { return awaiting_ > 0; })) {
                // Nothing awaited: the next command that wants a report starts a reader.
                reading_ = false;
                return;
            }
        }
        if (!ReadLine(status_, line))
            break;
        int seq = 0, width = 0, height = 0;
        unsigned long long xid = 0;
        if (sscanf(line.c_str(), "placed %d", &seq) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_seq_ = std::max(done_seq_, seq);
            awaiting_ = std::max(0, awaiting_ - 1);
            placed_.notify_all();
        } else if (sscanf(line.c_str(), "found %d %d %llu", &width, &height, &xid) == 3 ||
                   sscanf(line.c_str(), "missing %d %d", &width, &height) == 2) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                awaiting_ = std::max(0, awaiting_ - 1);
            }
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
    }
    CloseHandle(status_);
    status_ = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        reading_ = false;
        placed_.notify_all();
    }
    // Finds still waiting get no window.
    ui_->Post([weak] {
        if (auto self = weak.lock())
            self->DropFinds();
    });
}

} // namespace quorvex_engine
