// WndProc: the main window's and the tray icon's messages, and the window's icons per DPI.
#include "shell/window.h"

#include "service/service_ops.h"
#include "shell/dpi.h"
#include "shell/tray_icon.h"
#include "shell/tray_menu.h"
#include "webview/handler.h"
#include "webview/runtime_notice.h"
#include "webview/webview_host.h"

#include <WebView2.h>

HWND MainWindow = nullptr;
int WindowHidden = 0;

namespace {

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
    WindowHidden = 1;
}

void ToggleWindow(HWND window) {
    if (WindowHidden) {
        ShowWindow(window, SW_SHOW);
        ShowWindow(window, SW_RESTORE);
        WindowHidden = 0;
        // An already active window gets no WM_ACTIVATE from being shown again.
        if (GetActiveWindow() == window)
            FocusWebView();
    } else {
        HideWindow(window);
    }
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
        // Hidden, shown, minimised or restored: the page follows.
        ShowWebViewAsWindow(window);
        return 0;
    case WM_MOVE:
    case WM_MOVING:
        WebViewWindowMoved();
        break;
    case WM_ACTIVATE:
        // The default procedure gives the window itself the focus; the page takes it from
        // there. Not while minimised: the page is not shown.
        DefWindowProcW(window, message, wParam, lParam);
        if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam))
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
        }
        break;
    case TrayCallbackMessage:
        switch (lParam) {
        case WM_CONTEXTMENU:
        case WM_RBUTTONDOWN:
            ShowContextMenu(window);
            break;
        case WM_LBUTTONUP:
            ToggleWindow(window);
            break;
        }
        return 0;
    case TrayUpdateMessage:
        ShowTrayOutcome(wParam);
        return 0;
    default:
        if (message == TaskbarCreatedMessage() && message != 0) {
            RestoreTrayIcon();
            return 0;
        }
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
