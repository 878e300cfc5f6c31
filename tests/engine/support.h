// Test support for the engine: a loopback page server, a host window, a message pump and
// a look at the Unix processes the browser runs as.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Serves fixed pages over HTTP/1.0 on 127.0.0.1 at a port of its own choosing.
class PageServer {
  public:
    PageServer();
    ~PageServer();
    void Add(const std::string& path, const std::string& html);
    std::string Url(const std::string& path) const;
    // Paths requested so far, in order.
    std::vector<std::string> Requests();
    int port() const { return port_; }

  private:
    // Shared with the connection threads, which may outlive the server by a moment.
    struct State {
        std::mutex mutex;
        std::map<std::string, std::string> pages;
        std::vector<std::string> requests;
    };
    static void Serve(std::shared_ptr<State> state, SOCKET client);
    std::shared_ptr<State> state_ = std::make_shared<State>();
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Runs the message loop until done() or the time is up; returns done().
bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms);
void PumpFor(DWORD ms);

// A top-level window for the web view, client area 400 x 640, topmost and away from where
// other tests' windows open, since tests read the screen.
HWND MakeHostWindow();

// Under Wine: whether a live (not zombie) process is in process group `group`.
bool ProcessGroupAlive(DWORD group);
// Under Wine: sends SIGKILL to a Unix process and returns once it is gone.
void KillUnixProcess(DWORD pid);
// Under Wine: sends a signal ("STOP", "CONT", ...) to a Unix process, and returns once sent.
void SignalUnixProcess(DWORD pid, const wchar_t* signal);
// Under Wine: the parent of a Unix process (0 when it has gone or is a zombie).
DWORD UnixParent(DWORD pid);
// Under Wine: the live renderer processes in process group `group`.
std::vector<DWORD> RenderersInGroup(DWORD group);
// A loopback port nobody listens on.
int UnusedPort();
// A fresh folder under the temporary folder.
std::wstring FreshFolder(const std::wstring& name);
// This process's visible top-level window of a class, or nullptr.
HWND FindOwnWindow(const wchar_t* window_class);
// Colour (0xRRGGBB) of a screen pixel at a window's client point.
COLORREF ScreenPixel(HWND window, int x, int y);
