// Engine internals shared by its source files.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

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

namespace quorvex_engine {

using json = nlohmann::json;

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
    DWORD thread() const { return thread_; }

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void RunPending();
    HWND window_ = nullptr;
    DWORD thread_ = 0;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool posted_ = false;
};

// One DevTools WebSocket connection. A writer thread sends, a reader thread receives;
// replies are delivered on the UI thread, events on the reader thread (the event handler
// forwards what needs the UI thread).
class DevTools : public std::enable_shared_from_this<DevTools> {
  public:
    // ok is false when the command failed or the connection dropped; then result holds the
    // error object ({"message": ...}).
    using Reply = std::function<void(bool ok, const json& result)>;
    using EventHandler = std::function<void(const std::string& method, const json& params,
                                            const std::string& session)>;

    explicit DevTools(std::shared_ptr<UiQueue> ui) : ui_(std::move(ui)) {}
    ~DevTools();
    // Blocking; call on a worker thread. Starts the reader and writer threads.
    bool Open(int port, const std::string& path, EventHandler events,
              std::function<void()> dropped);
    // Any thread; never blocks on the browser.
    void Send(const std::string& method, json params = json::object(),
              const std::string& session = {}, Reply reply = nullptr);
    bool alive() const { return alive_; }

  private:
    void ReadLoop();
    void Deliver(const json& message);
    void WriteLoop();
    void Fail();
    std::shared_ptr<UiQueue> ui_;
    HINTERNET session_ = nullptr, connection_ = nullptr, socket_ = nullptr;
    EventHandler events_;
    std::function<void()> dropped_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> outgoing_;
    std::map<int, Reply> pending_;
    int next_id_ = 1;
    std::atomic<bool> alive_{false};
    bool stopping_ = false;
    std::thread writer_;
};

// The browser process of one environment.
struct LaunchResult {
    HRESULT error = E_FAIL;
    int port = 0;
    std::string path;                 // DevTools browser endpoint path
    DWORD browser_pid = 0;            // Unix pid under Wine, Windows pid otherwise
    SOCKET lifeline = INVALID_SOCKET; // Wine: a byte or closing it ends the browser
    HANDLE job = nullptr;             // Windows: kill-on-close job holding the browser
    HANDLE lock = nullptr;            // keeps the profile folder ours
};
// Blocking; call on a worker thread.
LaunchResult LaunchBrowser(const std::wstring& browser_folder,
                           const std::wstring& user_data_folder);
void EndBrowser(LaunchResult& launch);
bool RunningUnderWine();
// The browser LaunchBrowser would start (its Unix path under Wine), or empty.
std::wstring FindEngineBrowser(const std::wstring& browser_folder);

} // namespace quorvex_engine
