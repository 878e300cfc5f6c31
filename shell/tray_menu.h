// The tray icon's menu: asked for on a right click, built from the page's switch.
#pragma once
#include <windows.h>

// The popup menu of the tray icon; a fresh one every time it is shown.
extern HMENU TrayMenu;

// How long the page has to answer before the menu opens with Exit alone.
constexpr UINT MenuAnswerTimeoutMs = 1000;
// The timer of `window` that waits for the answer.
constexpr UINT_PTR MenuAnswerTimerId = 0x5155;

// Asks the page for the state of its switch; the menu of `window` opens when the
// answer arrives, or with Exit alone when the page refuses or gives none in time.
// A second call while the page is asked, or while the menu is open, does nothing. The menu
// opens at `anchor` (screen coordinates) when the shell gave one, else at the cursor.
void ShowContextMenu(HWND window, const POINT* anchor = nullptr);

// Whether a menu waits for the page's answer or is open.
bool TrayMenuBusy();

// Builds the menu for the page's answer (the JSON text of the switch's state)
// and shows it at the anchor or the cursor, owned by `window`, which receives its command;
// closed without a choice, it hands the keyboard back to the tray.
void ShowTrayMenuForAnswer(HWND window, LPCWSTR switchStateJson);
