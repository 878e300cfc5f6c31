// The DevTools connection to the browser: its messages over a pair of pipes.
#pragma once

#include "io_loop.h"
#include "text.h"
#include "ui_queue.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quorvex_engine {

// One DevTools connection over a pair of pipes, one JSON message per NUL-terminated chunk.
// The browser's I/O thread (an IoLoop) sends and receives; replies are delivered on the UI
// thread, events on the I/O thread (the event handler forwards what needs the UI thread).
class DevTools : public std::enable_shared_from_this<DevTools> {
  public:
    // ok is false when the command failed or the connection dropped; then result holds the
    // error object ({"message": ...}).
    using Reply = std::function<void(bool ok, const json& result)>;
    using EventHandler = std::function<void(const std::string& method, const json& params,
                                            const std::string& session)>;

    explicit DevTools(std::shared_ptr<UiQueue> ui) : ui_(std::move(ui)) {}
    ~DevTools();
    // Hands both handles (opened for overlapped I/O) to `loop`; on the thread that runs it,
    // before it runs.
    void Open(std::shared_ptr<IoLoop> loop, HANDLE to_browser, HANDLE from_browser,
              EventHandler events, std::function<void()> dropped);
    // Any thread; never blocks on the browser.
    void Send(const std::string& method, json params = json::object(),
              const std::string& session = {}, Reply reply = nullptr);
    // As Send, but the reply runs on the I/O thread, in its place among the events: for
    // an answer that must keep its order with the screencast's frames. (On a connection
    // already closed it fails at once on the UI thread, as Send's does.)
    void SendInOrder(const std::string& method, json params, const std::string& session,
                     Reply reply);
    // Sends what is queued, then closes the browser's end of the pipe: the browser quits.
    void Close();
    bool alive() const { return alive_; }

  private:
    // The I/O thread's side: what the browser sent, the next message to send, the ends.
    void Received(const char* data, size_t size);
    void Deliver(const json& message);
    IoLoop::Next Outgoing(std::string& text);
    void WritesClosed();
    void Fail();
    void Queue(const std::string& method, json params, const std::string& session, Reply reply,
               bool in_order);
    struct Pending {
        Reply reply;
        bool in_order = false;
    };
    std::shared_ptr<UiQueue> ui_;
    std::shared_ptr<IoLoop> loop_;
    HANDLE to_browser_ = nullptr; // until the loop has closed it
    EventHandler events_;
    std::function<void()> dropped_;
    std::string received_; // the I/O thread's: a message not yet whole
    std::mutex mutex_;
    std::deque<std::string> outgoing_;
    std::map<int, Pending> pending_;
    int next_id_ = 1;
    std::atomic<bool> alive_{false};
    bool stopping_ = false, closing_ = false;
};

} // namespace quorvex_engine
