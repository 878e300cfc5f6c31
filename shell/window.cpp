#include "shell/window.h"

#include "app/texts.h"
#include "service/service_ops.h"
#include "service/tunnel_status.h"
#include "shell/dpi.h"
#include "shell/tray_menu.h"
#include "webview/handler.h"
#include "webview/webview_host.h"

#include <WebView2.h>
#include <cwchar>

HWND MainWindow = nullptr;
NOTIFYICONDATAW TrayIconData = {};
int WindowHidden = 0;

static_assert(sizeof(NOTIFYICONDATAW) == 976, "the tray record is used in its full size");

namespace {

void FitBrowser(HWND window) {
    if (!MainWebViewController || !window)
        return;
    RECT bounds;
    GetClientRect(window, &bounds);
    MainWebViewController->put_Bounds(bounds);
    MainWebViewController->put_IsVisible(TRUE);
    MainWebViewController->put_ParentWindow(window);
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
    } else {
        HideWindow(window);
    }
}

void ClickPageSwitch() {
    if (!MainWebView)
        return;
    const auto handler = MakeHandler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
    MainWebView->ExecuteScript(L"document.getElementById('vpn_switch').click();", handler.Get());
}

// Explorer broadcasts this after it (re)starts; icons added before are gone then.
UINT TaskbarCreatedMessage() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

// The status check's outcome, posted by its thread. Only this thread writes
// the tray record, so nothing reads it half-filled. A message that carries no
// outcome changes no field and only modifies the icon with the record as it is.
void ShowTunnelBalloon(WPARAM outcome) {
    const LocalizedText* text = nullptr;
    DWORD flag = NIIF_INFO;
    switch (outcome) {
    case TunnelOpened:
        text = &TextConnected;
        break;
    case TunnelClosed:
        text = &TextDisconnected;
        break;
    case NoServiceAnswer:
        text = &TextServiceNotLoaded;
        flag = NIIF_WARNING;
        break;
    }
    if (text) {
        wcsncpy_s(TrayIconData.szInfo, ARRAYSIZE(TrayIconData.szInfo), SelectText(*text),
                  _TRUNCATE);
        wcsncpy_s(TrayIconData.szInfoTitle, ARRAYSIZE(TrayIconData.szInfoTitle),
                  SelectText(TextProductName), _TRUNCATE);
        TrayIconData.dwInfoFlags = flag;
        wcsncpy_s(TrayIconData.szTip, ARRAYSIZE(TrayIconData.szTip), SelectText(TextProductName),
                  _TRUNCATE);
        // The balloon alone, so this NIM_MODIFY changes nothing else.
        TrayIconData.uFlags = NIF_INFO;
        TrayIconData.uTimeout = 15000;
    }
    Shell_NotifyIconW(NIM_MODIFY, &TrayIconData);
}

void RestoreTrayIcon() {
    // After a balloon the record's flags name only the balloon: re-add with the
    // base fields, and without NIF_INFO so the old balloon isn't shown again.
    NOTIFYICONDATAW icon = TrayIconData;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    Shell_NotifyIconW(NIM_ADD, &icon);
}

// The window moved to a monitor of another scale, or the scale changed.
void FollowDpiChange(HWND window, UINT dpi, const RECT& suggested) {
    MoveWindowForDpi(window, suggested);
    SetWindowIconsForDpi(window, dpi);
}

} // namespace

void SetWindowIconsForDpi(HWND window, UINT dpi) {
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    const struct {
        WPARAM kind;
        int metric;
    } icons[] = {{ICON_BIG, SM_CXICON}, {ICON_SMALL, SM_CXSMICON}};
    for (const auto& icon : icons) {
        HICON loaded = LoadIconForDpi(instance, MainIconId, icon.metric, dpi);
        if (!loaded)
            continue;
        auto previous = reinterpret_cast<HICON>(
            SendMessageW(window, WM_SETICON, icon.kind, reinterpret_cast<LPARAM>(loaded)));
        if (previous && previous != TrayIconData.hIcon)
            DestroyIcon(previous);
    }
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        DisconnectOnExit();
        Shell_NotifyIconW(NIM_DELETE, &TrayIconData);
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        FitBrowser(window);
        return 0;
    case WM_CLOSE:
        HideWindow(window);
        return 0;
    case WM_DPICHANGED:
        FollowDpiChange(window, HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case SwitchCommandId:
            ClickPageSwitch();
            return 0;
        case ExitCommandId:
            CloseByUser();
            Shell_NotifyIconW(NIM_DELETE, &TrayIconData);
            PostQuitMessage(0);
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
        ShowTunnelBalloon(wParam);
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
