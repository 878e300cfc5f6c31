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
using DpiForMonitorCall = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int EffectiveDpi = 0; // MDT_EFFECTIVE_DPI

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

// The title bar: what the user drags the window back by.
bool TitleBarReachable(HWND window, const RECT& rect) {
    const RECT frame = FrameAtDpi(window, WindowDpi(window));
    const RECT titleBar = {rect.left, rect.top, rect.right, rect.top - frame.top};
    HMONITOR nearest = MonitorFromRect(&titleBar, MONITOR_DEFAULTTONULL);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    RECT shared = {};
    return nearest && GetMonitorInfoW(nearest, &monitor) &&
           IntersectRect(&shared, &titleBar, &monitor.rcWork);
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

UINT PrimaryMonitorDpi() {
    // shcore answers for a monitor; the system DPI is the primary monitor's only as it was
    // at sign-in. Loaded from the system folder alone, on first use.
    static const auto dpiForMonitor = [] {
        HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return shcore ? reinterpret_cast<DpiForMonitorCall>(
                            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    UINT dpiX = 0, dpiY = 0;
    if (dpiForMonitor &&
        SUCCEEDED(dpiForMonitor(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), EffectiveDpi,
                                &dpiX, &dpiY)) &&
        dpiY)
        return dpiY;
    return SystemDpi();
}

HICON LoadIconForDpi(HINSTANCE instance, int groupId, int metric, UINT dpi) {
    const int size = MetricForDpi(metric, dpi);
    return static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(groupId), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

SIZE WindowSizeForDpi(HWND window, int width, int height, UINT dpi) {
    if (dpi == USER_DEFAULT_SCREEN_DPI)
        return {width, height};
    const RECT frame96 = FrameAtDpi(window, USER_DEFAULT_SCREEN_DPI);
    const RECT frame = FrameAtDpi(window, dpi);
    const int clientWidth = MulDiv(width - Width(frame96), dpi, USER_DEFAULT_SCREEN_DPI);
    const int clientHeight = MulDiv(height - Height(frame96), dpi, USER_DEFAULT_SCREEN_DPI);
    return {clientWidth + Width(frame), clientHeight + Height(frame)};
}

void ScaleWindowToDpi(HWND window, int width, int height) {
    const UINT dpi = WindowDpi(window);
    RECT rect = {};
    GetWindowRect(window, &rect);
    if (dpi != USER_DEFAULT_SCREEN_DPI) {
        const SIZE size = WindowSizeForDpi(window, width, height, dpi);
        rect.right = rect.left + size.cx;
        rect.bottom = rect.top + size.cy;
    }
    PlaceWindow(window, InsideWorkArea(rect));
}

void MoveWindowForDpi(HWND window, const RECT& suggested) {
    // Windows suggests the rectangle that keeps the window under the cursor while it is
    // dragged across monitors: anything else would make it jump.
    PlaceWindow(window,
                TitleBarReachable(window, suggested) ? suggested : InsideWorkArea(suggested));
}
