// The tray icon's menu: asked for on a right click, built from the page's switch.
#pragma once
#include <windows.h>

// The popup menu of the tray icon; a fresh one every time it is shown.
extern HMENU TrayMenu;

// Asks the page for the state of its switch; the menu of `window` opens when the
// answer arrives.
void ShowContextMenu(HWND window);

// Builds the menu for the page's answer (the JSON text of the switch's state)
// and shows it at the cursor, owned by `window`, which receives its command.
void ShowTrayMenuForAnswer(HWND window, LPCWSTR switchStateJson);
