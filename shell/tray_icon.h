// The tray icon: the one owner of its record and of every Shell_NotifyIconW call.
// Window thread only; the status check hands its outcome over in TrayUpdateMessage.
#pragma once
#include <windows.h>
#include <shellapi.h>

// The shell's own call (Shell_NotifyIconW); a test may put one in its place that watches
// what the icon is given or refuses as a shell not yet ready does.
extern BOOL(WINAPI* NotifyShell)(DWORD message, PNOTIFYICONDATAW data);
// A test's notification state, asked beside the system's (SHQueryUserNotificationState):
// a balloon waits while either refuses notifications. Null: the system's alone.
extern HRESULT(WINAPI* ExtraNotificationState)(QUERY_USER_NOTIFICATION_STATE* state);

// A shell that refuses the icon (Explorer's tray not yet up at sign-in) is asked again
// every TrayAddRetryMs for TrayAddRetryForMs, then at its next TaskbarCreated.
constexpr UINT TrayAddRetryMs = 2000;
constexpr ULONGLONG TrayAddRetryForMs = 120000;
// How often a balloon held back (quiet time, presentation, full screen) asks again.
constexpr UINT BalloonWaitPollMs = 5000;
// Timers of the icon's window.
constexpr UINT_PTR TrayAddTimerId = 0x5156;
constexpr UINT_PTR BalloonWaitTimerId = 0x5157;

// Adds the icon of `window` with the product name as its tip. The image is the window
// module's icon group 101 at the tray's size (TrayIconSize); a module without it adds
// the icon without an image. A shell that refuses it is asked again (above).
void AddTrayIcon(HWND window);
// Shows the balloon of a status outcome (TrayUpdateMessage's wParam). A value that is no
// outcome changes nothing and only modifies the icon with the record as it is. The
// balloon waits while there is no icon or the user takes no notifications.
void ShowTrayOutcome(WPARAM outcome);
// Adds the icon again for a restarted Explorer, without the last balloon, with its image
// loaded again at the tray's size (Explorer also restarts its tray after a DPI change).
void RestoreTrayIcon();
// The display's scale changed: the same icon with its image at the tray's new size.
void ReloadTrayIconImage();
void RemoveTrayIcon();
// The tray menu closed without a choice: the keyboard goes back to the notification area.
void ReturnFocusToTray();

// The small-icon size of the primary monitor's DPI: the size the tray draws at.
int TrayIconSize();

// What Explorer broadcasts after it (re)starts; icons added before are gone then.
UINT TaskbarCreatedMessage();
// Lets TaskbarCreated through to `window` when the front end runs elevated: Windows
// filters out messages from a less privileged Explorer.
void AllowTaskbarCreated(HWND window);

// What a TrayCallbackMessage asks of the window.
enum class TrayAction { None, Toggle, Menu };
struct TrayEvent {
    TrayAction action;
    bool anchored; // the shell gave the menu's place (version 4)
    POINT anchor;  // in screen coordinates
};
// Reads a TrayCallbackMessage as the shell sends it for the icon's version: with version 4
// (NIM_SETVERSION accepted) LOWORD(lParam) is the event, HIWORD the icon's id and wParam
// the anchor; otherwise lParam is the mouse message.
TrayEvent ReadTrayCallback(WPARAM wParam, LPARAM lParam);
// NOTIFYICON_VERSION_4 once the shell took it for the icon, else 0.
UINT TrayIconVersion();

// The record as the shell was last given it.
const NOTIFYICONDATAW& TrayIconRecord();
