// StartWebView: environment, controller, settings, page, document scripts and handlers;
// CloseWebView and RestartWebView for a browser that has gone.
#include "webview/webview_host.h"

#include "webview/browser_update.h"
#include "webview/handler.h"
#include "webview/process_failure.h"
#include "webview/runtime_notice.h"
#include "webview/user_data_folder.h"

#include <shellapi.h>

#include <cwchar>

using Microsoft::WRL::ComPtr;

// Released as the process ends in reverse order: the web view before its controller.
ComPtr<ICoreWebView2Controller> MainWebViewController;
ComPtr<ICoreWebView2> MainWebView;

CreateEnvironmentFunction CreateWebViewEnvironment = CreateCoreWebView2EnvironmentWithOptions;
static void OpenWithShell(LPCWSTR uri) {
    ShellExecuteW(nullptr, L"open", uri, nullptr, nullptr, SW_SHOWNORMAL);
}
OpenAddressFunction OpenInUserBrowser = OpenWithShell;

namespace {

// What the first bring-up asked with; a restart asks the same.
HWND HostWindow = nullptr;
wchar_t UserDataFolder[MAX_PATH] = {};
unsigned ViewGeneration = 0;

// What the loader, and a browser chooser that finds nothing, report for a missing runtime.
constexpr HRESULT NoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

const wchar_t FreezeObjectScript[] = L"Object.freeze(Object);";
const wchar_t MessageScript[] =
    L"window.chrome.webview.addEventListener('message', event => alert(event.data));"
    L"window.chrome.webview.postMessage(window.document.URL);";

// At logon the service may start after the front end: while its page can't be
// reached, load it again every few seconds, until it has loaded once.
constexpr UINT PageRetryDelayMs = 3000;
UINT_PTR PageRetryTimer = 0;
UINT_PTR SuspendTimer = 0;

bool ServiceUnreachable(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
        return true;
    default:
        return false;
    }
}

// Only the service's own page is retried, not an address the page went on to.
bool ShowsServicePage(ICoreWebView2* webView) {
    LPWSTR source = nullptr;
    webView->get_Source(&source);
    if (!source)
        return false;
    const size_t length = wcslen(ServicePageAddress);
    const bool same = wcsncmp(source, ServicePageAddress, length) == 0 &&
                      (source[length] == L'\0' || wcscmp(source + length, L"/") == 0);
    CoTaskMemFree(source);
    return same;
}

void CALLBACK RetryPageLoad(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    PageRetryTimer = 0;
    if (MainWebView)
        MainWebView->Navigate(ServicePageAddress);
}

HRESULT OnNavigationCompleted(ICoreWebView2* webView,
                              ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = TRUE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_IsSuccess(&success);
    args->get_WebErrorStatus(&status);
    if (success)
        PageAnswered();
    if (!success && ServiceUnreachable(status) && !PageRetryTimer && ShowsServicePage(webView))
        PageRetryTimer = SetTimer(nullptr, 0, PageRetryDelayMs, RetryPageLoad);
    return S_OK;
}

void StopPageRetry() {
    if (PageRetryTimer)
        KillTimer(nullptr, PageRetryTimer);
    PageRetryTimer = 0;
}

// Registers a handler made for this one call; the web view keeps its own reference.
template <typename Handler, typename Function>
void AddHandler(ICoreWebView2* webView,
                HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Handler*, EventRegistrationToken*),
                Function function, EventRegistrationToken* token) {
    (webView->*add)(MakeHandler<Handler>(function).Get(), token);
}

void ApplySettings(ICoreWebView2* webView) {
    ComPtr<ICoreWebView2Settings> settings;
    webView->get_Settings(settings.GetAddressOf());
    if (!settings)
        return;
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // The browser's own keys and gestures (reload, print, find, back, zoom) and its form
    // memory would take the service's page away or keep what the user typed in it; each
    // where the runtime is new enough to have it.
    ComPtr<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings.As(&settings3)))
        settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    ComPtr<ICoreWebView2Settings4> settings4;
    if (SUCCEEDED(settings.As(&settings4))) {
        settings4->put_IsPasswordAutosaveEnabled(FALSE);
        settings4->put_IsGeneralAutofillEnabled(FALSE);
    }
    ComPtr<ICoreWebView2Settings5> settings5;
    if (SUCCEEDED(settings.As(&settings5)))
        settings5->put_IsPinchZoomEnabled(FALSE);
    ComPtr<ICoreWebView2Settings6> settings6;
    if (SUCCEEDED(settings.As(&settings6)))
        settings6->put_IsSwipeNavigationEnabled(FALSE);
}

// The service's origin: its page address, then the end or a path, query or fragment.
bool ServiceOrigin(LPCWSTR uri) {
    const size_t length = wcslen(ServicePageAddress);
    return uri && _wcsnicmp(uri, ServicePageAddress, length) == 0 &&
           (uri[length] == L'\0' || wcschr(L"/?#", uri[length]));
}

// The window shows the service's page and nothing else: a navigation elsewhere (a dropped
// link, the blank page the view started on, by history) is cancelled.
HRESULT OnNavigationStarting(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    if (!ServiceOrigin(uri))
        args->put_Cancel(TRUE);
    CoTaskMemFree(uri);
    return S_OK;
}

// Nothing opens in a window of ours; a web address the user asked for goes to the
// user's own browser.
HRESULT OnNewWindowRequested(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
    LPWSTR uri = nullptr;
    BOOL user = FALSE;
    args->get_Uri(&uri);
    args->get_IsUserInitiated(&user);
    const bool web =
        uri && (_wcsnicmp(uri, L"http://", 7) == 0 || _wcsnicmp(uri, L"https://", 8) == 0);
    if (web && user)
        OpenInUserBrowser(uri);
    CoTaskMemFree(uri);
    return S_OK;
}

HRESULT OnControllerCreated(HWND window, HRESULT error, ICoreWebView2Controller* controller) {
    // A browser that ended while it made the controller failed as surely as one that ends
    // under a page.
    if (FAILED(error) || !controller) {
        RecoverBrowser();
        return S_OK;
    }
    MainWebViewController = controller;
    controller->get_CoreWebView2(MainWebView.ReleaseAndGetAddressOf());
    if (!MainWebView)
        return S_OK;
    ICoreWebView2* webView = MainWebView.Get();
    const unsigned generation = ++ViewGeneration;

    ApplySettings(webView);
    RECT bounds;
    GetClientRect(window, &bounds);
    controller->put_Bounds(bounds);
    // A view starts shown; the window may have been hidden before it came.
    ShowWebViewAsWindow(window);
    webView->Navigate(ServicePageAddress);

    // The handlers stay registered for the life of the view; one token serves them all.
    EventRegistrationToken token;
    AddHandler<ICoreWebView2NavigationStartingEventHandler>(
        webView, &ICoreWebView2::add_NavigationStarting, OnNavigationStarting, &token);
    webView->AddScriptToExecuteOnDocumentCreated(FreezeObjectScript, nullptr);
    AddHandler<ICoreWebView2NewWindowRequestedEventHandler>(
        webView, &ICoreWebView2::add_NewWindowRequested, OnNewWindowRequested, &token);
    AddHandler<ICoreWebView2WebMessageReceivedEventHandler>(
        webView, &ICoreWebView2::add_WebMessageReceived,
        [](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) -> HRESULT { return S_OK; },
        &token);
    webView->AddScriptToExecuteOnDocumentCreated(MessageScript, nullptr);
    AddHandler<ICoreWebView2NavigationCompletedEventHandler>(
        webView, &ICoreWebView2::add_NavigationCompleted, OnNavigationCompleted, &token);
    AddHandler<ICoreWebView2ProcessFailedEventHandler>(
        webView, &ICoreWebView2::add_ProcessFailed,
        [generation](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            return OnProcessFailed(generation, args);
        },
        &token);
    return S_OK;
}

HRESULT OnEnvironmentCreated(HWND window, HRESULT error, ICoreWebView2Environment* environment) {
    if (error == NoRuntime) {
        // No runtime and nothing to fall back on: say so rather than leave the window empty.
        ShowRuntimeNotice(window);
        return S_OK;
    }
    // Any other failure is a runtime whose browser did not come up (or ended on the way):
    // tried again, within the bound on failures.
    if (FAILED(error) || !environment) {
        RecoverBrowser();
        return S_OK;
    }
    WatchBrowserVersion(environment);
    const auto handler = MakeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [window](HRESULT error, ICoreWebView2Controller* controller) -> HRESULT {
            return OnControllerCreated(window, error, controller);
        });
    if (FAILED(environment->CreateCoreWebView2Controller(window, handler.Get())))
        RecoverBrowser();
    return S_OK;
}

void RequestEnvironment(HWND window) {
    const auto handler = MakeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [window](HRESULT error, ICoreWebView2Environment* environment) -> HRESULT {
            return OnEnvironmentCreated(window, error, environment);
        });
    // Microsoft's loader fails at once, without calling the handler, when it finds no runtime.
    const wchar_t* folder = UserDataFolder[0] ? UserDataFolder : nullptr;
    if (FAILED(CreateWebViewEnvironment(nullptr, folder, nullptr, handler.Get())))
        ShowRuntimeNotice(window);
}

} // namespace

static void CALLBACK SuspendHiddenWebView(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    SuspendTimer = 0;
    BOOL visible = TRUE;
    if (!MainWebViewController || FAILED(MainWebViewController->get_IsVisible(&visible)) || visible)
        return;
    Microsoft::WRL::ComPtr<ICoreWebView2_3> webView;
    if (MainWebView && SUCCEEDED(MainWebView.As(&webView)))
        webView->TrySuspend(
            MakeHandler<ICoreWebView2TrySuspendCompletedHandler>([](HRESULT, BOOL) -> HRESULT {
                return S_OK;
            }).Get());
}

// A hidden page sleeps once it has been left alone this long: after it was hidden, and after
// each script the front end ran in it.
static void ArmSuspendTimer(bool armed) {
    if (SuspendTimer)
        KillTimer(nullptr, SuspendTimer);
    SuspendTimer = armed ? SetTimer(nullptr, 0, SuspendHiddenAfterMs, SuspendHiddenWebView) : 0;
}

void ShowWebViewAsWindow(HWND window) {
    if (!MainWebViewController)
        return;
    const bool shown = IsWindowVisible(window) && !IsIconic(window);
    // Only a change: the window's every move passes here.
    BOOL visible = !shown;
    MainWebViewController->get_IsVisible(&visible);
    if ((visible != FALSE) == shown)
        return;
    MainWebViewController->put_IsVisible(shown ? TRUE : FALSE);
    ArmSuspendTimer(!shown);
    if (shown)
        ResumeWebView();
}

void ResumeWebView() {
    Microsoft::WRL::ComPtr<ICoreWebView2_3> webView;
    if (!MainWebView || FAILED(MainWebView.As(&webView)))
        return;
    webView->Resume();
    BOOL visible = TRUE;
    if (MainWebViewController && SUCCEEDED(MainWebViewController->get_IsVisible(&visible)) &&
        !visible)
        ArmSuspendTimer(true);
}

void FocusWebView() {
    if (MainWebViewController)
        MainWebViewController->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebViewWindowMoved() {
    if (MainWebViewController)
        MainWebViewController->NotifyParentWindowPositionChanged();
}

void StartWebView(HWND window) {
    // WebView2 runs only in a single-threaded apartment, and showing the window does not
    // reliably make one. A thread that already is one keeps it; on a multithreaded one the
    // call fails and the browser reports that through the environment handler.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HostWindow = window;
    ForgetFailures();
    FindUserDataFolder(UserDataFolder);
    RequestEnvironment(window);
}

void CloseWebView() {
    StopPageRetry();
    ArmSuspendTimer(false); // a new view is suspended 10 s after it is hidden, not before
    // The view first, then its controller, as at the end of the process.
    MainWebView.Reset();
    if (MainWebViewController)
        MainWebViewController->Close();
    MainWebViewController.Reset();
}

void RestartWebView() {
    CloseWebView();
    RequestEnvironment(HostWindow);
}

bool PageRetryPending() {
    return PageRetryTimer != 0;
}

unsigned WebViewGeneration() {
    return ViewGeneration;
}

HWND WebViewWindow() {
    return HostWindow;
}
