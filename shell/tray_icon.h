// The tray icon: the one owner of its record and of every Shell_NotifyIconW call.
// Window thread only; the status check hands its outcome over in TrayUpdateMessage.
#pragma once
#include <windows.h>
#include <shellapi.h>

// Adds the icon of `window` with the product name as its tip. The image is the window
// module's icon group 101 at the tray's size (TrayIconSize); a module without it adds
// the icon without an image.
void AddTrayIcon(HWND window);
// Shows the balloon of a status outcome (TrayUpdateMessage's wParam). A value that is no
// outcome changes nothing and only modifies the icon with the record as it is.
void ShowTrayOutcome(WPARAM outcome);
// Adds the icon again for a restarted Explorer, without the last balloon, with its image
// loaded again at the tray's size (Explorer also restarts its tray after a DPI change).
void RestoreTrayIcon();
// The display's scale changed: the same icon with its image at the tray's new size.
void ReloadTrayIconImage();
void RemoveTrayIcon();

// The small-icon size of the primary monitor's DPI: the size the tray draws at.
int TrayIconSize();

// What Explorer broadcasts after it (re)starts; icons added before are gone then.
UINT TaskbarCreatedMessage();
// Lets TaskbarCreated through to `window` when the front end runs elevated: Windows
// filters out messages from a less privileged Explorer.
void AllowTaskbarCreated(HWND window);

// The record as the shell was last given it.
const NOTIFYICONDATAW& TrayIconRecord();
