// The DevTools connection: its messages in and out on the browser's I/O thread.
#include "devtools.h"

namespace quorvex_engine {

namespace {
// What one read takes: a Linux pipe (the road under Wine) holds 64 KiB, so no read returns
// more; a larger buffer would be memory written once and never used. A longer message is
// put together from several reads.
constexpr size_t kReadChunk = 64 * 1024;
} // namespace

DevTools::~DevTools() = default;

void DevTools::Open(std::shared_ptr<IoLoop> loop, HANDLE to_browser, HANDLE from_browser,
                    EventHandler events, std::function<void()> dropped) {
    events_ = std::move(events);
    dropped_ = std::move(dropped);
    auto self = shared_from_this();
    loop->Read(
        from_browser, kReadChunk,
        [self](const char* data, size_t size) { self->Received(data, size); },
        [self] { self->Fail(); });
    loop->Write(
        to_browser, [self](std::string& text) { return self->Outgoing(text); },
        [self] { self->WritesClosed(); });
    std::lock_guard<std::mutex> lock(mutex_);
    loop_ = std::move(loop);
    to_browser_ = to_browser;
    alive_ = true;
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
    loop_->Wake();
}

void DevTools::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    if (loop_)
        loop_->Wake();
}

IoLoop::Next DevTools::Outgoing(std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return IoLoop::Next::kClose;
    if (!outgoing_.empty()) {
        text = std::move(outgoing_.front());
        outgoing_.pop_front();
        return IoLoop::Next::kWrite;
    }
    // What was queued is out: the browser reads the end of its pipe and quits.
    return closing_ ? IoLoop::Next::kClose : IoLoop::Next::kIdle;
}

void DevTools::WritesClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    to_browser_ = nullptr;
}

void DevTools::Received(const char* data, size_t size) {
    received_.append(data, size);
    size_t start = 0;
    for (size_t end; (end = received_.find('\0', start)) != std::string::npos; start = end + 1) {
        json parsed =
            json::parse(received_.begin() + static_cast<std::ptrdiff_t>(start),
                        received_.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
        // A message of an unexpected shape is dropped, never allowed to end the connection.
        try {
            Deliver(parsed);
        } catch (const std::exception&) {
        }
    }
    received_.erase(0, start);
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

// The browser's side of the pipe has closed (the loop has closed ours).
void DevTools::Fail() {
    std::map<int, Pending> pending;
    HANDLE to_browser = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        alive_ = false;
        stopping_ = true;
        pending.swap(pending_);
        outgoing_.clear();
        to_browser = std::exchange(to_browser_, nullptr);
    }
    received_.clear();
    // The browser's end closes now, a write it no longer reads under way or not.
    if (to_browser)
        loop_->Drop(to_browser);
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
