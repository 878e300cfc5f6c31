// The main window and the window procedure that serves it and its tray icon.
#pragma once
#include <windows.h>

#include "shell/window_ids.h"

extern HWND MainWindow;
// 1 while the front end itself has hidden the window, else 0.
extern int WindowHidden;

constexpr int MainIconId = 101; // the icon group of the window and the tray
// The window's outer size at 96 DPI; on a scaled display its client area grows with the scale.
constexpr int MainWindowWidth = 400;
constexpr int MainWindowHeight = 640;

// The window's big and small icons at the sizes of that DPI.
void SetWindowIconsForDpi(HWND window, UINT dpi);

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
