// The DevTools connection: a writer thread while there is something to send, a reader thread
// for as long as the pipe is open.
#include "devtools.h"
#include "pipes.h"
#include "thread.h"

namespace quorvex_engine {

namespace {
// How long the writer waits for more before it ends.
constexpr auto kWriterIdle = std::chrono::milliseconds(1500);
// What one read takes: a Linux pipe (the road under Wine) holds 64 KiB, so no read returns
// more; a larger buffer would be memory written once and never used. A longer message is
// put together from several reads.
constexpr size_t kReadChunk = 64 * 1024;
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
    // No reader: the connection is as good as dropped.
    if (!StartThread([self] { self->ReadLoop(); }) && dropped_)
        dropped_();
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
    // Without a writer the messages wait for the next try.
    if (!StartThread([self] { self->WriteLoop(); }))
        writing_ = false;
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
    std::vector<char> buffer(kReadChunk);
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
