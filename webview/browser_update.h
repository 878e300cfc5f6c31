// A browser of a new version: the front end moves to it at a moment the user does not see.
#pragma once
#include <windows.h>

#include <WebView2.h>

// Posted to the main window when a new browser version is available; the window answers
// with RenewBrowserWhenIdle.
constexpr UINT BrowserUpdateMessage = WM_APP + 0x10;
// How long a browser whose end can't be heard (no ICoreWebView2Environment5) is given to
// end before the new environment is asked for.
constexpr UINT BrowserExitWaitMs = 3000;

// Listens for NewBrowserVersionAvailable on the environment the bring-up got; a new
// environment replaces the last one and what it had announced.
void WatchBrowserVersion(ICoreWebView2Environment* environment);
// Once a new version is available, and while the window is hidden (or minimised) and no
// menu request waits (`menuPending`): closes the view, waits for the browser to end and
// makes a new environment. Not a failure: nothing is counted. Otherwise nothing.
void RenewBrowserWhenIdle(HWND window, bool menuPending);
// Whether a new version waits for its moment, or the move to it is under way.
bool BrowserUpdatePending();
