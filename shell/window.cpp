// WndProc: the main window's and the tray icon's messages, and the window's icons per DPI.
#include "shell/window.h"

#include "service/service_ops.h"
#include "shell/dpi.h"
#include "shell/tray_icon.h"
#include "shell/tray_menu.h"
#include "webview/browser_update.h"
#include "webview/handler.h"
#include "webview/process_failure.h"
#include "webview/runtime_notice.h"
#include "webview/webview_host.h"

#include <WebView2.h>

HWND MainWindow = nullptr;
int WindowHidden = 0;

namespace {

// When the window last lost the activation: a click on the tray takes it from the window
// before the shell reports the click.
ULONGLONG DeactivatedAt = 0;
constexpr ULONGLONG TrayClickTakesActivationMs = 1000;

// Under Wine a window shown again may not be mapped yet when it asks for the foreground,
// and the X server's late answer then leaves the foreground where it was, or with nobody,
// even after it was given to the window. For a moment the window asks again whenever the
// foreground is with nobody (or, before it had it, still where it was); anybody else who
// takes the foreground keeps it.
constexpr UINT_PTR ForegroundTimerId = 0x5158;
constexpr UINT ForegroundRetryMs = 100;
constexpr int ForegroundTriesAtMost = 20;
HWND ForegroundBefore = nullptr;
bool ForegroundReached = false;
int ForegroundTries = 0;

void CALLBACK AskForegroundAgain(HWND window, UINT, UINT_PTR timer, DWORD) {
    const HWND foreground = GetForegroundWindow();
    ForegroundReached = ForegroundReached || foreground == window;
    const bool withNobody = !foreground || foreground == GetDesktopWindow() ||
                            (!ForegroundReached && foreground == ForegroundBefore);
    const bool someoneElse = foreground != window && !withNobody;
    if (someoneElse || !IsWindowVisible(window) || --ForegroundTries < 0) {
        KillTimer(window, timer);
        return;
    }
    if (foreground != window)
        SetForegroundWindow(window);
}

// The view stays a child of this window from its creation: only its bounds follow.
void FitBrowser(HWND window) {
    FitRuntimeNotice(window);
    if (!MainWebViewController || !window)
        return;
    RECT bounds;
    GetClientRect(window, &bounds);
    MainWebViewController->put_Bounds(bounds);
}

void HideWindow(HWND window) {
    ShowWindow(window, SW_SHOWMINIMIZED);
    ShowWindow(window, SW_HIDE);
}

// Shown, not minimised, and the user's window: the foreground one, or the one the click on
// the tray has just taken the activation from.
bool InFront(HWND window) {
    if (!IsWindowVisible(window) || IsIconic(window))
        return false;
    return GetForegroundWindow() == window ||
           GetTickCount64() - DeactivatedAt < TrayClickTakesActivationMs;
}

// A click on the icon: the window in front goes; hidden, minimised or covered, it comes.
void ToggleWindow(HWND window) {
    if (InFront(window))
        HideWindow(window);
    else
        BringWindowForward(window);
}

void ClickPageSwitch() {
    if (!MainWebView)
        return;
    const auto handler = MakeHandler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
    ResumeWebView();
    MainWebView->ExecuteScript(L"document.getElementById('vpn_switch').click();", handler.Get());
}

// The user ends the front end: the service is told, and decides about the tunnel itself.
void ExitFrontEnd() {
    CloseByUser();
    RemoveTrayIcon();
    PostQuitMessage(0);
}

// The window moved to a monitor of another scale, or the scale changed.
void FollowDpiChange(HWND window, UINT dpi, const RECT& suggested) {
    MoveWindowForDpi(window, suggested);
    SetWindowIconsForDpi(window, dpi);
    ReloadTrayIconImage();
}

// The size Windows gives the window at a new DPI before it suggests a rectangle: computed
// from the 96-DPI size each time, so no round trip through other scales shrinks it.
LRESULT AnswerDpiScaledSize(HWND window, UINT dpi, SIZE* size) {
    *size = WindowSizeForDpi(window, MainWindowWidth, MainWindowHeight, dpi);
    return TRUE;
}

} // namespace

void BringWindowForward(HWND window) {
    ForegroundBefore = GetForegroundWindow();
    ShowWindow(window, SW_SHOW);
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    ForegroundReached = GetForegroundWindow() == window;
    ForegroundTries = ForegroundTriesAtMost;
    SetTimer(window, ForegroundTimerId, ForegroundRetryMs, AskForegroundAgain);
    // An already active window gets no WM_ACTIVATE from being shown again.
    if (GetActiveWindow() == window)
        FocusWebView();
}

UINT ShowRequestMessage() {
    static const UINT message = RegisterWindowMessageW(ShowRequestMessageName);
    return message;
}

void AllowShowRequests(HWND window) {
    if (const UINT message = ShowRequestMessage())
        ChangeWindowMessageFilterEx(window, message, MSGFLT_ALLOW, nullptr);
}

void SetWindowIconsForDpi(HWND window, UINT dpi) {
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    const struct {
        WPARAM kind;
        int metric;
    } icons[] = {{ICON_BIG, SM_CXICON}, {ICON_SMALL, SM_CXSMICON}};
    // Unscaled, start-up gives the window the module's shared standard icon, which stays.
    const HICON shared = LoadIconW(instance, MAKEINTRESOURCEW(MainIconId));
    for (const auto& icon : icons) {
        HICON loaded = LoadIconForDpi(instance, MainIconId, icon.metric, dpi);
        if (!loaded)
            continue;
        auto previous = reinterpret_cast<HICON>(
            SendMessageW(window, WM_SETICON, icon.kind, reinterpret_cast<LPARAM>(loaded)));
        if (previous && previous != shared)
            DestroyIcon(previous);
    }
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        DisconnectOnExit();
        RemoveTrayIcon();
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        FitBrowser(window);
        return 0;
    case WM_WINDOWPOSCHANGED:
        // After the default procedure, which sends WM_SIZE and WM_MOVE: the window's state
        // is then the new one.
        DefWindowProcW(window, message, wParam, lParam);
        // Whoever showed or hid the window (the tray, a second start, another program),
        // the flag says what it is.
        WindowHidden = IsWindowVisible(window) ? 0 : 1;
        // Hidden, shown, minimised or restored: the page follows.
        ShowWebViewAsWindow(window);
        RenewBrowserWhenIdle(window, TrayMenuBusy());
        return 0;
    case WM_MOVE:
    case WM_MOVING:
        WebViewWindowMoved();
        break;
    case WM_ACTIVATE:
        // The default procedure gives the window itself the focus; the page takes it from
        // there. Not while minimised: the page is not shown.
        DefWindowProcW(window, message, wParam, lParam);
        if (LOWORD(wParam) == WA_INACTIVE)
            DeactivatedAt = GetTickCount64();
        else if (!HIWORD(wParam))
            FocusWebView();
        return 0;
    case WM_CLOSE:
        HideWindow(window);
        return 0;
    case WM_QUERYENDSESSION:
        // Nothing here is worth holding up a logoff or an installer for.
        return TRUE;
    case WM_ENDSESSION:
        // The session ends, or the Restart Manager closes the program for an installer:
        // as Exit, so the executable is free and no tray icon is left behind.
        if (wParam)
            ExitFrontEnd();
        return 0;
    case WM_DPICHANGED:
        FollowDpiChange(window, HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_GETDPISCALEDSIZE:
        return AnswerDpiScaledSize(window, static_cast<UINT>(wParam),
                                   reinterpret_cast<SIZE*>(lParam));
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case SwitchCommandId:
            ClickPageSwitch();
            return 0;
        case ExitCommandId:
            ExitFrontEnd();
            return 0;
        case ShowPageAgainCommandId:
            BringPageBack();
            return 0;
        }
        break;
    case BrowserUpdateMessage:
        RenewBrowserWhenIdle(window, TrayMenuBusy());
        return 0;
    case TrayCallbackMessage: {
        const TrayEvent event = ReadTrayCallback(wParam, lParam);
        if (event.action == TrayAction::Toggle)
            ToggleWindow(window);
        else if (event.action == TrayAction::Menu)
            ShowContextMenu(window, event.anchored ? &event.anchor : nullptr);
        return 0;
    }
    case TrayUpdateMessage:
        ShowTrayOutcome(wParam);
        return 0;
    default:
        if (message == TaskbarCreatedMessage() && message != 0) {
            RestoreTrayIcon();
            return 0;
        }
        // A second start: shown as the tray shows it, by this thread.
        if (message == ShowRequestMessage() && message != 0) {
            BringWindowForward(window);
            return 0;
        }
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
