// The notice that takes the page's place in the window when no browser can be started, or
// when the front end has stopped bringing a failing one back.
#pragma once
#include <windows.h>

// Shows the notice (once) over the client area of `window`, in the interface language: the
// runtime is needed, or the page stopped responding (the browser kept failing).
void ShowRuntimeNotice(HWND window);
void ShowStoppedNotice(HWND window);
// Removes a shown notice: the page is being brought up again.
void HideNotice();
// Fits a shown notice to the client area of `window`; nothing when none is shown.
void FitRuntimeNotice(HWND window);
// The notice's window, or null while none is shown.
HWND RuntimeNoticeWindow();
