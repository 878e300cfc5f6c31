// The main window and the window procedure that serves it and its tray icon.
#pragma once
#include <windows.h>

#include "shell/window_ids.h"

extern HWND MainWindow;
// 1 while the window is hidden, else 0: kept by the window itself, however it was hidden or
// shown.
extern int WindowHidden;

constexpr int MainIconId = 101; // the icon group of the window and the tray
// The window's outer size at 96 DPI; on a scaled display its client area grows with the scale.
constexpr int MainWindowWidth = 400;
constexpr int MainWindowHeight = 640;

// The window's big and small icons at the sizes of that DPI.
void SetWindowIconsForDpi(HWND window, UINT dpi);

// Shows and restores the window and brings it to the front: the tray's show, and a second
// start's.
void BringWindowForward(HWND window);
// The message a second start posts to ask the running front end to show its window, and
// the filter opening that lets it through to an elevated front end.
UINT ShowRequestMessage();
void AllowShowRequests(HWND window);

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
