#pragma once
#include <windows.h>
#include <shellapi.h>

// The main window, its tray icon and the window procedure that serves both.

extern HWND MainWindow;
// Written on the window thread only: the base fields by start-up, the balloon
// fields from the status check's outcome.
extern NOTIFYICONDATAW TrayIconData;
// 1 while the front end itself has hidden the window, else 0.
extern int WindowHidden;

constexpr UINT TrayCallbackMessage = WM_USER + 100; // the shell's mouse events on the icon
constexpr UINT TrayUpdateMessage = WM_USER + 101;   // the status check's outcome, in wParam
constexpr UINT SwitchCommandId = 0x1234;
constexpr UINT ExitCommandId = 0x1235;

constexpr UINT TrayIconId = 1;
constexpr int MainIconId = 101; // the icon group of the window and the tray
// The main window's class: what a second start and the installer look for.
inline constexpr wchar_t WindowClassName[] = L"QuorvexUI";

// The window's big and small icons at the sizes of that DPI.
void SetWindowIconsForDpi(HWND window, UINT dpi);

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
