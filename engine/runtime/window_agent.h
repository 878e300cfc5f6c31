// The engine's side of the Linux helper that places the browser's X windows under Wine.
#pragma once

#include "internal.h"

namespace quorvex_engine {

using XWindow = UINT64;

// Commands go out on the UI thread; a reader thread takes the reports and hands the ones
// that answer a find to the UI thread. The reader runs only while a report is awaited (and
// a moment after): every report answers a command, and an idle thread costs memory.
class WindowAgent : public std::enable_shared_from_this<WindowAgent> {
  public:
    WindowAgent(std::shared_ptr<UiQueue> ui, HANDLE control, HANDLE status);
    ~WindowAgent();
    void Start();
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
    void ReadLoop();
    // Answers every find still waiting with no window (UI thread).
    void DropFinds();
    // Sends a command; `answered` when the helper reports on it, which keeps a reader.
    void Command(const std::string& line, bool answered = false);
    std::shared_ptr<UiQueue> ui_;
    HANDLE control_, status_;
    std::map<std::pair<int, int>, std::function<void(XWindow)>> finds_; // UI thread only
    std::mutex mutex_;
    std::condition_variable placed_;
    std::condition_variable awaited_; // a command now awaits its report
    int awaiting_ = 0;                // reports still to come
    bool reading_ = false;            // a reader thread runs
    int next_seq_ = 1;
    int done_seq_ = 0;
    bool ended_ = false;
};

} // namespace quorvex_engine
