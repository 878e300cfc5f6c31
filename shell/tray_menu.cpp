// ShowContextMenu and the menu it shows for the page's answer, or for none within a second.
#include "shell/tray_menu.h"

#include "shell/tray_icon.h"
#include "shell/window_ids.h"
#include "texts/texts.h"
#include "webview/browser_update.h"
#include "webview/handler.h"
#include "webview/process_failure.h"
#include "webview/webview_host.h"

#include <WebView2.h>

HMENU TrayMenu = nullptr;

namespace {

// The request waiting for the page's answer (0: none), and the last one made.
unsigned PendingMenuRequest = 0;
unsigned LastMenuRequest = 0;
bool MenuShown = false;
// Where the shell asked for the menu (the icon, for the keyboard), for the request waiting.
bool MenuAnchored = false;
POINT MenuAnchor = {};

// Answers the request waiting for the page; a late or repeated answer finds none.
void AnswerMenuRequest(HWND window, unsigned request, LPCWSTR switchStateJson) {
    if (request == 0 || request != PendingMenuRequest)
        return;
    PendingMenuRequest = 0;
    KillTimer(window, MenuAnswerTimerId);
    ShowTrayMenuForAnswer(window, switchStateJson);
}

void CALLBACK MenuAnswerTimedOut(HWND window, UINT, UINT_PTR, DWORD) {
    // A page that does not answer (a hung renderer, a browser that has gone) can't
    // keep Exit out of reach.
    AnswerMenuRequest(window, PendingMenuRequest, L"null");
}

} // namespace

void ShowTrayMenuForAnswer(HWND window, LPCWSTR switchStateJson) {
    if (MenuShown)
        return;
    TrayMenu = CreatePopupMenu();
    // After the front end gave up on a failing browser: the way back, first.
    if (GaveUpOnBrowser())
        AppendMenuW(TrayMenu, MF_STRING, ShowPageAgainCommandId, SelectText(TextMenuShowPageAgain));
    if (lstrcmpW(switchStateJson, L"null") != 0) {
        const bool switchedOn = lstrcmpW(switchStateJson, L"true") == 0;
        AppendMenuW(TrayMenu, MF_STRING, SwitchCommandId,
                    SelectText(switchedOn ? TextMenuDisconnect : TextMenuConnect));
    }
    AppendMenuW(TrayMenu, MF_STRING, ExitCommandId, SelectText(TextMenuExit));

    POINT at = MenuAnchor;
    if (!MenuAnchored)
        GetCursorPos(&at);
    MenuAnchored = false;
    // Our window in front first, or the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window);
    MenuShown = true;
    // Opening to the side that the user's handedness setting asks for, chosen with either
    // button; the choice comes back here and goes to the window as the menu would send it.
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(
        TrayMenu, align | TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y, 0, window, nullptr));
    MenuShown = false;
    if (chosen)
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    else
        ReturnFocusToTray(); // Esc or a click elsewhere: the keyboard was in the tray
    // A menu of a notification icon closes on an outside click, and the next
    // one stays open, only if a message follows the menu's loop.
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(TrayMenu);
    TrayMenu = nullptr;
    // A new browser that waited for the menu may come now.
    if (BrowserUpdatePending())
        PostMessageW(window, BrowserUpdateMessage, 0, 0);
}

bool TrayMenuBusy() {
    return PendingMenuRequest != 0 || MenuShown;
}

void ShowContextMenu(HWND window, const POINT* anchor) {
    // One menu at a time: a click while the page is asked, or while the menu is open, adds none.
    if (PendingMenuRequest || MenuShown)
        return;
    MenuAnchored = anchor != nullptr;
    if (anchor)
        MenuAnchor = *anchor;
    if (!MainWebView) {
        // No page to ask yet (or ever): Exit must stay reachable.
        ShowTrayMenuForAnswer(window, L"null");
        return;
    }
    if (++LastMenuRequest == 0)
        ++LastMenuRequest;
    const unsigned request = LastMenuRequest;
    PendingMenuRequest = request;
    SetTimer(window, MenuAnswerTimerId, MenuAnswerTimeoutMs, MenuAnswerTimedOut);
    const auto handler = MakeHandler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [window, request](HRESULT error, LPCWSTR resultObjectAsJson) -> HRESULT {
            // A script that failed has no value: the browser's text for that is "null".
            AnswerMenuRequest(window, request,
                              SUCCEEDED(error) && resultObjectAsJson ? resultObjectAsJson
                                                                     : L"null");
            return S_OK;
        });
    ResumeWebView();
    const HRESULT started =
        handler ? MainWebView->ExecuteScript(L"document.getElementById('vpn_switch').checked;",
                                             handler.Get())
                : E_OUTOFMEMORY;
    // A browser that has gone refuses at once and never calls the handler.
    if (FAILED(started))
        AnswerMenuRequest(window, request, L"null");
}
