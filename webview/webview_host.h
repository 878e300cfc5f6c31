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
