// The display's scale as the main window sees it: the window's DPI, sizes measured at a
// DPI, the icons at the sizes the shell asks for, and the window's place on its monitor.
#pragma once
#include <windows.h>

// The DPI of the window's monitor; the system's where Windows cannot tell (before
// Windows 10 1607, whose user32 lacks the per-window calls).
UINT WindowDpi(HWND window);
int MetricForDpi(int index, UINT dpi);
// The DPI of the primary monitor, whose taskbar holds the tray; the system's where Windows
// cannot tell.
UINT PrimaryMonitorDpi();
// The icon group at the size of the system metric (SM_CXICON, SM_CXSMICON) at that DPI.
HICON LoadIconForDpi(HINSTANCE instance, int groupId, int metric, UINT dpi);
// The outer size whose client area is the one an outer size of width x height has at
// 96 DPI, scaled to `dpi` (each frame at its own DPI, so a round trip through any scale
// comes back to the same size).
SIZE WindowSizeForDpi(HWND window, int width, int height, UINT dpi);
// At creation: gives the window that size at its DPI and keeps it inside its monitor's
// work area. At 96 DPI a window that fits is left as it is.
void ScaleWindowToDpi(HWND window, int width, int height);
// WM_DPICHANGED: the suggested rectangle as given; moved inside a work area only when its
// title bar would lie outside every one, where the user could not take it back.
void MoveWindowForDpi(HWND window, const RECT& suggested);
