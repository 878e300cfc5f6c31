// WatchBrowserVersion and RenewBrowserWhenIdle: a tray program runs for weeks, and a browser
// updated meanwhile is used only by a new environment.
#include "webview/browser_update.h"

#include "webview/handler.h"
#include "webview/webview_host.h"

using Microsoft::WRL::ComPtr;

namespace {

// The environment of the view, held for its event; one owner.
ComPtr<ICoreWebView2Environment> WatchedEnvironment;
EventRegistrationToken WatchToken = {};
bool UpdateDue = false;
// The old browser is ending; the new environment comes when it has (or when the wait ends).
bool Renewing = false;
UINT_PTR ExitWaitTimer = 0;
#ifdef __ICoreWebView2Environment5_INTERFACE_DEFINED__
ComPtr<ICoreWebView2Environment5> EndingEnvironment;
EventRegistrationToken EndingToken = {};
#endif

void FinishRenewal() {
    if (!Renewing)
        return;
    Renewing = false;
    if (ExitWaitTimer)
        KillTimer(nullptr, ExitWaitTimer);
    ExitWaitTimer = 0;
#ifdef __ICoreWebView2Environment5_INTERFACE_DEFINED__
    if (EndingEnvironment)
        EndingEnvironment->remove_BrowserProcessExited(EndingToken);
    EndingEnvironment.Reset();
#endif
    RestartWebView();
}

void CALLBACK ExitWaitOver(HWND, UINT, UINT_PTR, DWORD) {
    FinishRenewal();
}

// Hears the old browser end where the runtime tells it.
void ListenForBrowserExit(const ComPtr<ICoreWebView2Environment>& environment) {
#ifdef __ICoreWebView2Environment5_INTERFACE_DEFINED__
    if (FAILED(environment.As(&EndingEnvironment)))
        return;
    const auto handler = MakeHandler<ICoreWebView2BrowserProcessExitedEventHandler>(
        [](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
            FinishRenewal();
            return S_OK;
        });
    if (!handler ||
        FAILED(EndingEnvironment->add_BrowserProcessExited(handler.Get(), &EndingToken)))
        EndingEnvironment.Reset();
#else
    (void)environment;
#endif
}

} // namespace

void WatchBrowserVersion(ICoreWebView2Environment* environment) {
    if (WatchedEnvironment)
        WatchedEnvironment->remove_NewBrowserVersionAvailable(WatchToken);
    WatchedEnvironment = environment;
    UpdateDue = false;
    if (!environment)
        return;
    const auto handler = MakeHandler<ICoreWebView2NewBrowserVersionAvailableEventHandler>(
        [](ICoreWebView2Environment* sender, IUnknown*) -> HRESULT {
            // An environment already let go announces nothing for the window.
            if (!sender || sender != WatchedEnvironment.Get())
                return S_OK;
            UpdateDue = true;
            PostMessageW(WebViewWindow(), BrowserUpdateMessage, 0, 0);
            return S_OK;
        });
    if (handler)
        environment->add_NewBrowserVersionAvailable(handler.Get(), &WatchToken);
}

void RenewBrowserWhenIdle(HWND window, bool menuPending) {
    // The user would see the page go: the move waits until nobody looks. And a view that is
    // already gone (given up, or being brought back) gets a new environment anyway.
    const bool shown = IsWindowVisible(window) && !IsIconic(window);
    if (!UpdateDue || Renewing || menuPending || shown || !MainWebViewController)
        return;
    UpdateDue = false;
    Renewing = true;
    ComPtr<ICoreWebView2Environment> ending = WatchedEnvironment;
    WatchBrowserVersion(nullptr);
    ListenForBrowserExit(ending);
    CloseWebView();
    // Ours let go, so that nothing of the host keeps the old browser.
    ending.Reset();
    ExitWaitTimer = SetTimer(nullptr, 0, BrowserExitWaitMs, ExitWaitOver);
}

bool BrowserUpdatePending() {
    return UpdateDue || Renewing;
}
