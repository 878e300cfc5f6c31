// How other threads and processes reach the main window: its private messages, its menu
// commands, its tray icon's id and its class name. Configuring the build exports them for
// the scripts and the Python tests (cmake/frontend_constants.cmake).
#pragma once
#include <windows.h>

constexpr UINT TrayCallbackMessage = WM_USER + 100; // the shell's mouse events on the icon
constexpr UINT TrayUpdateMessage = WM_USER + 101;   // the status check's outcome, in wParam
constexpr UINT SwitchCommandId = 0x1234;
constexpr UINT ExitCommandId = 0x1235;
// The tray menu's first item once the front end has given up on a failing browser.
constexpr UINT ShowPageAgainCommandId = 0x1236;

constexpr UINT TrayIconId = 1;
// The main window's class: what a second start and the installer look for.
inline constexpr wchar_t WindowClassName[] = L"QuorvexUI";
// The registered message by which a second start asks the running window to show itself.
inline constexpr wchar_t ShowRequestMessageName[] = L"QuorvexShowWindow";
