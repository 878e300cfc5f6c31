// The display's scale for the main window: DPI, metrics, icon sizes and the window's place.
#include "shell/dpi.h"

#include <algorithm>

namespace {

// user32 is loaded before anything else, so looking these up loads nothing; on Windows
// without them the program runs at the system DPI.
template <typename Function> Function User32(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

using DpiForWindowCall = UINT(WINAPI*)(HWND);
using MetricsForDpiCall = int(WINAPI*)(int, UINT);
using AdjustForDpiCall = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

UINT SystemDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The frame of the window's own styles around an empty client area, at that DPI.
RECT FrameAtDpi(HWND window, UINT dpi) {
    static const auto adjust = User32<AdjustForDpiCall>("AdjustWindowRectExForDpi");
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    const DWORD extendedStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
    RECT frame = {};
    if (adjust)
        adjust(&frame, style, FALSE, extendedStyle, dpi);
    else
        AdjustWindowRectEx(&frame, style, FALSE, extendedStyle);
    return frame;
}

LONG Width(const RECT& rect) {
    return rect.right - rect.left;
}
LONG Height(const RECT& rect) {
    return rect.bottom - rect.top;
}

RECT InsideWorkArea(const RECT& rect) {
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &monitor))
        return rect;
    const RECT& work = monitor.rcWork;
    // Too tall for the screen: the window takes the work area's height and the page scrolls.
    const LONG width = std::min(Width(rect), Width(work));
    const LONG height = std::min(Height(rect), Height(work));
    const LONG left = std::max(work.left, std::min(rect.left, work.right - width));
    const LONG top = std::max(work.top, std::min(rect.top, work.bottom - height));
    return {left, top, left + width, top + height};
}

void PlaceWindow(HWND window, const RECT& rect) {
    RECT now = {};
    GetWindowRect(window, &now);
    if (EqualRect(&now, &rect))
        return;
    SetWindowPos(window, nullptr, rect.left, rect.top, Width(rect), Height(rect),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

UINT WindowDpi(HWND window) {
    static const auto dpiForWindow = User32<DpiForWindowCall>("GetDpiForWindow");
    const UINT dpi = dpiForWindow ? dpiForWindow(window) : 0;
    return dpi ? dpi : SystemDpi();
}

int MetricForDpi(int index, UINT dpi) {
    static const auto metricsForDpi = User32<MetricsForDpiCall>("GetSystemMetricsForDpi");
    return metricsForDpi ? metricsForDpi(index, dpi) : GetSystemMetrics(index);
}

HICON LoadIconForDpi(HINSTANCE instance, int groupId, int metric, UINT dpi) {
    const int size = MetricForDpi(metric, dpi);
    return static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(groupId), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

void ScaleWindowToDpi(HWND window, int width, int height) {
    const UINT dpi = WindowDpi(window);
    RECT rect = {};
    GetWindowRect(window, &rect);
    if (dpi != USER_DEFAULT_SCREEN_DPI) {
        const RECT frame96 = FrameAtDpi(window, USER_DEFAULT_SCREEN_DPI);
        const RECT frame = FrameAtDpi(window, dpi);
        const int clientWidth = MulDiv(width - Width(frame96), dpi, USER_DEFAULT_SCREEN_DPI);
        const int clientHeight = MulDiv(height - Height(frame96), dpi, USER_DEFAULT_SCREEN_DPI);
        rect.right = rect.left + clientWidth + Width(frame);
        rect.bottom = rect.top + clientHeight + Height(frame);
    }
    PlaceWindow(window, InsideWorkArea(rect));
}

void MoveWindowForDpi(HWND window, const RECT& suggested) {
    PlaceWindow(window, InsideWorkArea(suggested));
}
