// The main window's browser: its references, the page address, the bring-up's start and its
// restart after the browser has gone.
#pragma once
#include <windows.h>
#include <WebView2.h>
#include <wrl/client.h>

#include "webview/page_address.h"

// The main window's browser; empty until the bring-up has produced it, and again while a
// browser that has gone is brought up anew.
extern Microsoft::WRL::ComPtr<ICoreWebView2Controller> MainWebViewController;
extern Microsoft::WRL::ComPtr<ICoreWebView2> MainWebView;

// What asks for the browser environment: CreateCoreWebView2EnvironmentWithOptions, or a
// test's stand-in.
using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
extern CreateEnvironmentFunction CreateWebViewEnvironment;

// Gives a web address to the user's default browser: ShellExecuteW, or a test's recorder.
using OpenAddressFunction = void (*)(LPCWSTR uri);
extern OpenAddressFunction OpenInUserBrowser;

// Requests the browser environment for `window` and returns at once; the rest
// of the bring-up runs in the browser's callbacks from the message loop.
void StartWebView(HWND window);

// What the host tells its view of the window, each a no-op while there is no view yet.
// The page shown exactly while `window` is: a hidden or minimised window's page is not
// drawn and may idle.
// SuspendHiddenAfterMs after it is hidden, and after each script the front end ran in it
// while hidden, the page is suspended (where the browser can: ICoreWebView2_3): its timers
// stop and its renderer may give memory back.
inline constexpr UINT SuspendHiddenAfterMs = 10000;
void ShowWebViewAsWindow(HWND window);
// Lets a suspended page run again; the front end calls it before every script it runs.
void ResumeWebView();
// The window was activated: the page takes the keyboard, as it would from a click.
void FocusWebView();
// The window moved: the view's popups and accessibility follow it.
void WebViewWindowMoved();
// Closes the controller and empties both references; the window keeps no page. Also
// called before the program ends.
void CloseWebView();
// Closes the controller and brings the browser up again with the first bring-up's
// settings; the new view loads the service page.
void RestartWebView();

// Whether the page is to be loaded again (the service could not be reached).
bool PageRetryPending();
// Counts up with each view the bring-up stores: a handler of an older view is stale.
unsigned WebViewGeneration();
// The window the bring-up serves.
HWND WebViewWindow();
