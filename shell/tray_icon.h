// The tray icon: the one owner of its record and of every Shell_NotifyIconW call.
// Window thread only; the status check hands its outcome over in TrayUpdateMessage.
#pragma once
#include <windows.h>
#include <shellapi.h>

// Adds the icon of `window` with `icon` and the product name as its tip.
void AddTrayIcon(HWND window, HICON icon);
// Shows the balloon of a status outcome (TrayUpdateMessage's wParam). A value that is no
// outcome changes nothing and only modifies the icon with the record as it is.
void ShowTrayOutcome(WPARAM outcome);
// Adds the icon again for a restarted Explorer, without the last balloon.
void RestoreTrayIcon();
void RemoveTrayIcon();

// What Explorer broadcasts after it (re)starts; icons added before are gone then.
UINT TaskbarCreatedMessage();

// The record as the shell was last given it.
const NOTIFYICONDATAW& TrayIconRecord();
