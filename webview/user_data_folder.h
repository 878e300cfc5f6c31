// The browser's user data folder: the program's own, under the user's local application data.
#pragma once
#include <windows.h>

// Fills `folder` with %LOCALAPPDATA%\Quorvex\WebView2 (an elevated front end:
// WebView2-elevated beside it), both levels created; "" when there is none, and the runtime
// chooses.
void FindUserDataFolder(wchar_t (&folder)[MAX_PATH]);
