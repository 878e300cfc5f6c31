// The main window's browser: its references, the page address and the bring-up's start.
#pragma once
#include <windows.h>
#include <WebView2.h>
#include <wrl/client.h>

#include "webview/page_address.h"

// The main window's browser; empty until the bring-up has produced it.
extern Microsoft::WRL::ComPtr<ICoreWebView2Controller> MainWebViewController;
extern Microsoft::WRL::ComPtr<ICoreWebView2> MainWebView;

// Requests the browser environment for `window` and returns at once; the rest
// of the bring-up runs in the browser's callbacks from the message loop.
void StartWebView(HWND window);

// What the host tells its view of the window, each a no-op while there is no view yet.
// Shown or not: a hidden or minimised window's page is not drawn and may idle.
void ShowWebView(bool shown);
// The window was activated: the page takes the keyboard, as it would from a click.
void FocusWebView();
// The window moved: the view's popups and accessibility follow it.
void WebViewWindowMoved();
// Before the program ends: the view closes, then both references go.
void CloseWebView();
