// Engine internals shared by its source files.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <com_object.h>

#include "wine_paths.h"

namespace quorvex_engine {

using json = nlohmann::json;
using Microsoft::WRL::ComPtr;
using quorvex_com::Adopt;
template <class I> using ComObject = quorvex_com::Object<I>;

std::string ToUtf8(const std::wstring& text);
std::string ToUtf8(LPCWSTR text);
std::wstring ToWide(const std::string& text);
// A CoTaskMemAlloc'd copy for strings handed to the caller.
LPWSTR CoTaskCopy(const std::wstring& text);
// Errors the engine reports to handlers.
constexpr HRESULT kBrowserNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT kBrowserFailed = HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED);
constexpr HRESULT kDisconnected = HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
constexpr HRESULT kScriptFailed = E_FAIL;

// Runs tasks on one UI thread, from its message loop (also inside modal loops), through
// messages posted to a message-only window of that thread. One per thread, for the
// thread's lifetime.
class UiQueue {
  public:
    static std::shared_ptr<UiQueue> ForCurrentThread();
    // Any thread. Tasks posted after the thread's window is gone are dropped.
    void Post(std::function<void()> task);
    // Runs the task after a while, from a timer of the queue's window: WM_TIMER comes only
    // once no other message is waiting, so even with no delay the task runs after what is
    // already posted. False when no timer could be set (on the queue's own thread; from
    // another, the timer is set there and a failure drops the task).
    bool PostAfter(DWORD milliseconds, std::function<void()> task);
    DWORD thread() const { return thread_; }

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void RunPending();
    void RunTimer(UINT_PTR timer);
    HWND window_ = nullptr;
    DWORD thread_ = 0;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool posted_ = false;
    std::map<UINT_PTR, std::function<void()>> timers_; // the queue's thread only
    UINT_PTR next_timer_ = 1;
};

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

// The browser process of one environment.
struct LaunchResult {
    HRESULT error = E_FAIL;
    HANDLE to_browser = nullptr, from_browser = nullptr; // the DevTools pipe
    // Under Wine, the Linux helper that runs the browser and places its windows: commands
    // to it, reports from it. Closing the command pipe ends it and the browser.
    HANDLE control = nullptr, status = nullptr;
    // The browser shows real windows, which the pages embed (else: headless, screencast).
    bool native_view = false;
    DWORD browser_pid = 0; // Unix pid under Wine, Windows pid otherwise
    HANDLE job = nullptr;  // Windows: kill-on-close job holding the browser
    HANDLE lock = nullptr; // keeps the profile folder ours
};
// Blocking; call on a worker thread.
LaunchResult LaunchBrowser(const std::wstring& browser_folder,
                           const std::wstring& user_data_folder);
// Releases what the launch holds that the DevTools connection did not take over.
void EndBrowser(LaunchResult& launch);
// One line, read byte by byte, without the line end; false at the end of the pipe.
bool ReadLine(HANDLE pipe, std::string& line);
bool WriteAll(HANDLE pipe, const std::string& data);
// The browser LaunchBrowser would start (its Unix path under Wine), or empty.
std::wstring FindEngineBrowser(const std::wstring& browser_folder);

// The scale the browser is started at: the system's DPI over 96, fixed for the process
// (view.cpp).
double LaunchScale();

} // namespace quorvex_engine
