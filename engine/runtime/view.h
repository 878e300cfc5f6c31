// The two ways a page shows in its window of ours: the native view (the browser's own window,
// embedded) and the screencast view (a headless browser's frames, painted). A page picks one
// when it is made, by the kind of its browser, and keeps it.
#pragma once

#include "internal.h"

namespace quorvex_engine {

class Page;

// An X window of the browser's, by id; 0 for none.
using XWindow = UINT64;

// The latest page frame, written by the browser's I/O thread, painted by the UI thread.
struct FrameSink {
    std::mutex mutex;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // top-down BGRA
    std::atomic<HWND> window{nullptr};
    std::atomic<int> frames{0};
};
// Decodes a screencast frame into the sink and repaints its window (the I/O thread).
void TakeFrame(FrameSink& sink, const std::string& base64_png);

// Each call comes from the page, on the UI thread, after the page's own part is done.
class View {
  public:
    virtual ~View() = default;

    // Making the page: whether its target gets a window of the browser's own, and whether it
    // takes the browser's spare page (then with its window).
    virtual bool RealWindow() const = 0;
    virtual bool TakesSpare() const = 0;
    virtual void UseWindow(XWindow window) = 0;
    // The set-up's commands: before the page's own, then after them (`note` sees each reply).
    virtual void BeginSetUp(const DevTools::Reply& note) = 0;
    virtual void EndSetUp(const DevTools::Reply& note) = 0;
    // The set-up's last reply came: done(S_OK) once the view shows the page.
    virtual void Ready(std::function<void(HRESULT)> done) = 0;
    // Closing: the browser's window to keep as the spare one (0: none), then out of sight.
    virtual XWindow SpareWindow() const = 0;
    virtual void Park() = 0;

    // The page's bounds, visibility or parent changed (`resized`: its size too).
    virtual void Moved(bool resized) = 0;
    // The zoom or the display's scale changed.
    virtual void Rescale() = 0;
    virtual void Focus() = 0;
    virtual void SettingsApplied() = 0;
    virtual void Loaded() = 0;
    virtual void DialogOpening(const json& params) = 0;
    // The page's window's own messages.
    virtual void Paint() = 0;
    virtual bool Timer(WPARAM id) = 0;
    // A message of the top-level window the page's window is in (view_native.cpp's hook).
    virtual void TopLevelMessage(const CWPSTRUCT& message) = 0;
};

std::unique_ptr<View> MakeNativeView(Page& page);
std::unique_ptr<View> MakeScreencastView(Page& page);

} // namespace quorvex_engine
