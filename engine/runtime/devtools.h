// The DevTools connection to the browser: its messages over a pair of pipes.
#pragma once

#include "text.h"
#include "ui_queue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quorvex_engine {

// One DevTools connection over a pair of pipes, one JSON message per NUL-terminated chunk.
// A writer thread sends, a reader thread receives; replies are delivered on the UI thread,
// events on the reader thread (the event handler forwards what needs the UI thread).
// The writer runs only while there is something to send: it ends after a moment with an
// empty queue, since under Wine every idle thread keeps about a megabyte of stack.
class DevTools : public std::enable_shared_from_this<DevTools> {
  public:
    // ok is false when the command failed or the connection dropped; then result holds the
    // error object ({"message": ...}).
    using Reply = std::function<void(bool ok, const json& result)>;
    using EventHandler = std::function<void(const std::string& method, const json& params,
                                            const std::string& session)>;

    explicit DevTools(std::shared_ptr<UiQueue> ui) : ui_(std::move(ui)) {}
    ~DevTools();
    // Takes both handles and starts the reader and writer threads.
    void Open(HANDLE to_browser, HANDLE from_browser, EventHandler events,
              std::function<void()> dropped);
    // Any thread; never blocks on the browser.
    void Send(const std::string& method, json params = json::object(),
              const std::string& session = {}, Reply reply = nullptr);
    // As Send, but the reply runs on the reader thread, in its place among the events: for
    // an answer that must keep its order with the screencast's frames. (On a connection
    // already closed it fails at once on the UI thread, as Send's does.)
    void SendInOrder(const std::string& method, json params, const std::string& session,
                     Reply reply);
    // Sends what is queued, then closes the browser's end of the pipe: the browser quits.
    void Close();
    bool alive() const { return alive_; }

  private:
    void ReadLoop();
    void Deliver(const json& message);
    void WriteLoop();
    // With the lock held: a writer for what is queued, unless one runs.
    void WakeWriter();
    void Fail();
    void Queue(const std::string& method, json params, const std::string& session, Reply reply,
               bool in_order);
    struct Pending {
        Reply reply;
        bool in_order = false;
    };
    std::shared_ptr<UiQueue> ui_;
    HANDLE to_browser_ = nullptr, from_browser_ = nullptr;
    EventHandler events_;
    std::function<void()> dropped_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> outgoing_;
    std::map<int, Pending> pending_;
    int next_id_ = 1;
    std::atomic<bool> alive_{false};
    bool stopping_ = false, closing_ = false;
    bool writing_ = false;            // a writer thread runs
    bool closed_writes_ = false;      // the browser's end of the pipe is closed
    std::condition_variable written_; // the writer has ended for good
};

} // namespace quorvex_engine
