// IoLoop: one wait over the wake event and every pipe operation under way.
#include "io_loop.h"

#include <vector>

namespace quorvex_engine {

struct IoLoop::End {
    HANDLE pipe = nullptr;
    bool writer = false;
    bool busy = false; // an operation is under way
    bool open = true;
    OVERLAPPED overlapped{};
    std::vector<char> buffer; // a reader's
    std::string text;         // a writer's, until written whole
    size_t written = 0;
    Data data;
    Pull pull;
    std::function<void()> after;
};

IoLoop::IoLoop() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

IoLoop::~IoLoop() {
    for (auto& end : ends_)
        if (end->open)
            Close(*end, false);
    for (auto& end : ends_)
        CloseHandle(end->overlapped.hEvent);
    if (wake_)
        CloseHandle(wake_);
}

void IoLoop::Read(HANDLE pipe, size_t chunk, Data data, std::function<void()> ended) {
    auto end = std::make_unique<End>();
    end->pipe = pipe;
    end->buffer.resize(chunk);
    end->data = std::move(data);
    end->after = std::move(ended);
    end->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ends_.push_back(std::move(end));
}

void IoLoop::Write(HANDLE pipe, Pull pull, std::function<void()> closed) {
    auto end = std::make_unique<End>();
    end->pipe = pipe;
    end->writer = true;
    end->pull = std::move(pull);
    end->after = std::move(closed);
    end->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ends_.push_back(std::move(end));
}

void IoLoop::Drop(HANDLE pipe) {
    for (auto& end : ends_)
        if (end->open && end->pipe == pipe)
            Close(*end, false);
}

void IoLoop::Wake() {
    SetEvent(wake_);
}

void IoLoop::Close(End& end, bool notify) {
    if (end.busy) {
        // The operation must be over before its buffer and the handle go.
        CancelIoEx(end.pipe, &end.overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(end.pipe, &end.overlapped, &ignored, TRUE);
        end.busy = false;
    }
    CloseHandle(end.pipe);
    end.open = false;
    // Let go at once: what the callbacks hold may hold this loop's owner.
    auto after = std::move(end.after);
    end.data = nullptr;
    end.pull = nullptr;
    end.buffer = {};
    end.text = {};
    if (notify && after)
        after();
}

// Starts the end's next operation, if it has one; one that fails to start closes the end.
void IoLoop::Begin(End& end) {
    if (!end.open || end.busy)
        return;
    BOOL started = FALSE;
    if (end.writer) {
        if (end.text.empty()) {
            Next next = end.pull(end.text);
            if (next == Next::kClose) {
                Close(end, true);
                return;
            }
            if (next == Next::kIdle || end.text.empty()) {
                end.text.clear();
                return;
            }
            end.written = 0;
        }
        started =
            WriteFile(end.pipe, end.text.data() + end.written,
                      static_cast<DWORD>(end.text.size() - end.written), nullptr, &end.overlapped);
    } else {
        started = ReadFile(end.pipe, end.buffer.data(), static_cast<DWORD>(end.buffer.size()),
                           nullptr, &end.overlapped);
    }
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        Close(end, true);
        return;
    }
    end.busy = true;
}

void IoLoop::Complete(End& end) {
    DWORD done = 0;
    BOOL ok = GetOverlappedResult(end.pipe, &end.overlapped, &done, FALSE);
    end.busy = false;
    if (!ok || done == 0) {
        // The other end has gone, or the pipe failed: the connection as dropped.
        Close(end, true);
        return;
    }
    if (end.writer) {
        end.written += done;
        if (end.written >= end.text.size())
            end.text.clear();
        return;
    }
    end.data(end.buffer.data(), done);
}

void IoLoop::Run() {
    std::vector<HANDLE> events;
    for (;;) {
        // What the callbacks of one round opened starts in the same round (the list's end).
        bool completed = false;
        for (auto& end : ends_) {
            Begin(*end);
            completed = completed || (end->busy && HasOverlappedIoCompleted(&end->overlapped));
        }
        for (auto it = ends_.begin(); it != ends_.end();) {
            if ((*it)->open) {
                ++it;
                continue;
            }
            CloseHandle((*it)->overlapped.hEvent);
            it = ends_.erase(it);
        }
        if (ends_.empty())
            return;
        events.assign(1, wake_);
        for (auto& end : ends_)
            if (end->busy)
                events.push_back(end->overlapped.hEvent);
        // One that finished as it started is taken at once.
        DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                              FALSE, completed ? 0 : INFINITE);
        if (waited == WAIT_FAILED) {
            // Nothing to wait with: every pipe ends as a dropped connection.
            for (auto& end : ends_)
                if (end->open)
                    Close(*end, true);
            continue;
        }
        // Every end that is done, not only the one the wait named, so none waits behind a
        // busy one.
        for (auto& end : ends_)
            if (end->open && end->busy && HasOverlappedIoCompleted(&end->overlapped))
                Complete(*end);
    }
}

} // namespace quorvex_engine
