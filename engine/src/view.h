// The two ways a page shows in a window of ours, and that window.
//
// The native view embeds the browser's own window into ours (under Wine with an X display);
// the screencast view paints the frames of a headless browser into our window and sends it
// our input (everywhere else). The page chooses one when it is made and keeps it.
#pragma once

#include "devtools.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvex_engine {

class Browser;
class Page;

// The latest page frame, written by the DevTools reader thread, painted by the UI thread.
struct FrameSink {
    std::mutex mutex;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // top-down BGRA
    std::atomic<HWND> window{nullptr};
};
// Decodes a screencast frame into the sink and repaints its window (reader thread).
void TakeFrame(FrameSink& sink, const std::string& base64_png);

// What differs between the views; the page calls it on the UI thread. A view lives as long
// as its page and reaches the page through the reference it is made with.
class View {
  public:
    virtual ~View() = default;
    // The browser shows the page in a window of its own (and its own dialogs there).
    virtual bool OwnWindow() const = 0;
    // A page of the browser's own that waits for a controller, taken over instead of a new
    // one: its target, or false.
    virtual bool TakeSpare(Browser&, std::string&) { return false; }
    // The view's part of the page's set-up, pipelined after the page's own; note(ok) for each
    // reply.
    virtual void SetUp(const DevTools::Reply& note) = 0;
    // The set-up is through: shows the page; done runs once.
    virtual void Show(std::function<void(HRESULT)> done) = 0;
    // Leaves the browser's window of a closing page to the next controller; false when it
    // cannot.
    virtual bool KeepAsSpare(Browser&, const std::string&) { return false; }
    // Our window moved, was resized (`resized`), shown, hidden or given another parent, or
    // its top-level window moved.
    virtual void Place(bool resized) = 0;
    // The page's zoom or its window's display scale changed.
    virtual void Rescale() = 0;
    virtual void SettingsChanged() {}
    // Our window has the keyboard focus: the page gets it.
    virtual void Focus() {}
    virtual void Paint() = 0;
    // Our top-level window was activated or deactivated (`other`: the one that was).
    virtual void Activated(bool, HWND) {}
    // Takes the page out of our window before the window goes or the page closes.
    virtual void Park() = 0;
    // The frames the reader thread decodes for this view, or null.
    virtual std::shared_ptr<FrameSink> frames() const { return nullptr; }
};

std::unique_ptr<View> MakeNativeView(Page& page);     // view_native.cpp
std::unique_ptr<View> MakeScreencastView(Page& page); // view_screencast.cpp

// The window of ours a page shows in: a child of `parent`, or a top-level popup window.
HWND MakeViewWindow(Page* page, HWND parent, bool popup);
// The DPI of the first of the two windows that exists (96 where Windows cannot tell a
// window's own DPI, before Windows 10 1607).
UINT ViewDpi(HWND window, HWND fallback);
// The scale the browser is started at: the system's DPI over 96, fixed for the process.
double LaunchScale();

} // namespace quorvex_engine
