// The engine's side of the Linux helper that places the browser's X windows under Wine.
#pragma once

#include "internal.h"
#include "io_loop.h"

namespace quorvex_engine {

using XWindow = UINT64;

// Commands go out on the UI thread; the browser's I/O thread reads the reports and hands
// the ones that answer a find to the UI thread.
class WindowAgent : public std::enable_shared_from_this<WindowAgent> {
  public:
    // `status` is opened for overlapped I/O.
    WindowAgent(std::shared_ptr<UiQueue> ui, HANDLE control, HANDLE status);
    ~WindowAgent();
    // Hands the reports to `loop`; on the thread that runs it, before it runs.
    void Start(IoLoop& loop);
    // Claims the browser window of about that size; done(0) when none shows up in time.
    void Find(int width, int height, std::function<void(XWindow)> done);
    // Puts a window into `parent` (0: parks it outside every window of ours) at a screen
    // rectangle; `top` is the client area of our top-level window on the screen, as Wine
    // sees it. Returns the command's number for WaitPlaced.
    int Place(XWindow window, XWindow parent, const RECT& screen, const RECT& top, bool show);
    // Until the helper has carried out command `seq` (or the time is up).
    bool WaitPlaced(int seq, DWORD timeout_ms);
    void Focus(XWindow window);
    // Our top-level window (Wine's X window `top`) was shown to be activated: asks the
    // window manager, if there is one, to activate it.
    void Activate(XWindow top);
    // Our window is no longer the active one: the keyboard leaves `window` for `next`
    // (0: for whichever window the pointer is in), unless something else has it already.
    void Unfocus(XWindow window, XWindow next);
    // Ends the helper, and with it whatever is left of the browser.
    void Close();

  private:
    // The I/O thread's side: what the helper reported, and the end of its reports.
    void Received(const char* data, size_t size);
    void Report(const std::string& line);
    void ReportsEnded();
    // Answers every find still waiting with no window (UI thread).
    void DropFinds();
    void Command(const std::string& line);
    std::shared_ptr<UiQueue> ui_;
    HANDLE control_, status_;
    std::map<std::pair<int, int>, std::function<void(XWindow)>> finds_; // UI thread only
    std::string received_; // the I/O thread's: a report not yet whole
    std::mutex mutex_;
    std::condition_variable placed_;
    int next_seq_ = 1;
    int done_seq_ = 0;
    bool ended_ = false;
};

} // namespace quorvex_engine
