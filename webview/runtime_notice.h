// The notice that takes the page's place in the window when no browser can be started.
#pragma once
#include <windows.h>

// Shows the notice (once) over the client area of `window`, in the interface language.
void ShowRuntimeNotice(HWND window);
// Fits a shown notice to the client area of `window`; nothing when none is shown.
void FitRuntimeNotice(HWND window);
// The notice's window, or null while none is shown.
HWND RuntimeNoticeWindow();
