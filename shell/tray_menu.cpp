// ShowContextMenu and the menu it shows for the page's answer.
#include "shell/tray_menu.h"

#include "app/texts.h"
#include "shell/window_ids.h"
#include "webview/handler.h"
#include "webview/webview_host.h"

#include <WebView2.h>

HMENU TrayMenu = nullptr;

void ShowTrayMenuForAnswer(HWND window, LPCWSTR switchStateJson) {
    TrayMenu = CreatePopupMenu();
    if (lstrcmpW(switchStateJson, L"null") != 0) {
        const bool switchedOn = lstrcmpW(switchStateJson, L"true") == 0;
        AppendMenuW(TrayMenu, MF_STRING, SwitchCommandId,
                    SelectText(switchedOn ? TextMenuDisconnect : TextMenuConnect));
    }
    AppendMenuW(TrayMenu, MF_STRING, ExitCommandId, SelectText(TextMenuExit));

    POINT cursor = {};
    GetCursorPos(&cursor);
    SetForegroundWindow(window);
    TrackPopupMenu(TrayMenu, 0, cursor.x, cursor.y, 0, window, nullptr);
    // A menu of a notification icon closes on an outside click, and the next
    // one stays open, only if a message follows the menu's loop.
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(TrayMenu);
    TrayMenu = nullptr;
}

void ShowContextMenu(HWND window) {
    if (!MainWebView) {
        // No page to ask yet (or ever): Exit must stay reachable.
        ShowTrayMenuForAnswer(window, L"null");
        return;
    }
    const auto handler = MakeHandler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [window](HRESULT, LPCWSTR resultObjectAsJson) -> HRESULT {
            ShowTrayMenuForAnswer(window, resultObjectAsJson);
            return S_OK;
        });
    MainWebView->ExecuteScript(L"document.getElementById('vpn_switch').checked;", handler.Get());
}
