// The tray icon's record, TrayIconData, and the calls that hand it to the shell.
#include "shell/tray_icon.h"

#include "service/tunnel_status.h"
#include "shell/dpi.h"
#include "shell/window.h"
#include "shell/window_ids.h"
#include "texts/texts.h"

#include <windowsx.h>

#include <cwchar>

static_assert(sizeof(NOTIFYICONDATAW) == 976, "the tray record is used in its full size");

BOOL(WINAPI* NotifyShell)(DWORD, PNOTIFYICONDATAW) = Shell_NotifyIconW;
HRESULT(WINAPI* ExtraNotificationState)(QUERY_USER_NOTIFICATION_STATE*) = nullptr;

namespace {

// Written on the window thread only, so no call ever meets it half-filled: the base
// fields when the icon is added, the balloon fields for the status check's outcome.
NOTIFYICONDATAW TrayIconData = {};

constexpr UINT BaseFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
constexpr UINT BalloonTimeoutMs = 15000;

// Whether the shell holds the icon now, and the version it took for it.
bool IconPlaced = false;
UINT PlacedVersion = 0;
// When the shell first refused the icon in the current round of retries.
ULONGLONG RetriesStartedAt = 0;
// A balloon the shell has not shown yet: no icon to show it at, or notifications refused.
bool BalloonDue = false;

// Each load makes a handle of our own, so the shell never gets one it was given before,
// and the one it had is destroyed once it has the new one.
HICON LoadTrayIconImage(HWND window) {
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    const int size = TrayIconSize();
    return static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(MainIconId), IMAGE_ICON, size, size, 0));
}

template <size_t Size> void CopyText(wchar_t (&field)[Size], const LocalizedText& text) {
    wcsncpy_s(field, Size, SelectText(text), _TRUNCATE);
}

// NIM_ADD with the base fields (never the last balloon), then version 4, which lets the
// keyboard reach the icon. A shell that refuses the version keeps the icon at version 0.
bool AddToShell() {
    NOTIFYICONDATAW icon = TrayIconData;
    icon.uFlags = BaseFlags;
    // A refused add of an icon the shell still holds (TaskbarCreated from a tray that
    // kept its icons) is no failure: the modification reaches it.
    if (!NotifyShell(NIM_ADD, &icon) && !NotifyShell(NIM_MODIFY, &icon))
        return false;
    // uVersion shares its place with the balloon's uTimeout: written here, on a copy.
    icon.uVersion = NOTIFYICON_VERSION_4;
    PlacedVersion = NotifyShell(NIM_SETVERSION, &icon) ? NOTIFYICON_VERSION_4 : 0;
    return true;
}

void ShowDueBalloon();

void CALLBACK RetryAdd(HWND window, UINT, UINT_PTR, DWORD) {
    IconPlaced = AddToShell();
    if (IconPlaced) {
        KillTimer(window, TrayAddTimerId);
        ShowDueBalloon();
    } else if (GetTickCount64() - RetriesStartedAt >= TrayAddRetryForMs) {
        // Explorer's TaskbarCreated starts the next round.
        KillTimer(window, TrayAddTimerId);
    }
}

// Adds the icon; when the shell refuses, a round of retries asks again. False then.
bool PlaceIcon() {
    IconPlaced = AddToShell();
    if (IconPlaced) {
        KillTimer(TrayIconData.hWnd, TrayAddTimerId);
        return true;
    }
    RetriesStartedAt = GetTickCount64();
    SetTimer(TrayIconData.hWnd, TrayAddTimerId, TrayAddRetryMs, RetryAdd);
    return false;
}

// NIM_MODIFY; a shell that no longer knows the icon (an Explorer that restarted without a
// word) gets it added again. False when this modification did not reach the shell.
bool ModifyIcon(NOTIFYICONDATAW& icon) {
    if (IconPlaced && NotifyShell(NIM_MODIFY, &icon))
        return true;
    PlaceIcon();
    return false;
}

// Every state but this one holds notifications back: the user is away (locked, screen
// saver), busy (full screen, presentation, Direct3D full screen, a Store app) or in quiet
// time (the first hour after a first sign-in). A state that can't be read holds nothing.
bool StateAccepts(HRESULT(WINAPI* query)(QUERY_USER_NOTIFICATION_STATE*)) {
    QUERY_USER_NOTIFICATION_STATE state = QUNS_ACCEPTS_NOTIFICATIONS;
    return FAILED(query(&state)) || state == QUNS_ACCEPTS_NOTIFICATIONS;
}

bool NotificationsAccepted() {
    return StateAccepts(SHQueryUserNotificationState) &&
           (!ExtraNotificationState || StateAccepts(ExtraNotificationState));
}

void CALLBACK AskStateAgain(HWND, UINT, UINT_PTR, DWORD) {
    ShowDueBalloon();
}

// The shell discards a balloon it may not show rather than keeping it: it is kept here
// until there is an icon and the user takes notifications.
void ShowDueBalloon() {
    if (!BalloonDue || !IconPlaced)
        return; // the icon's add shows it
    if (!NotificationsAccepted()) {
        SetTimer(TrayIconData.hWnd, BalloonWaitTimerId, BalloonWaitPollMs, AskStateAgain);
        return;
    }
    KillTimer(TrayIconData.hWnd, BalloonWaitTimerId);
    if (ModifyIcon(TrayIconData) || (IconPlaced && NotifyShell(NIM_MODIFY, &TrayIconData)))
        BalloonDue = false;
}

} // namespace

void AddTrayIcon(HWND window) {
    if (TrayIconData.hIcon)
        DestroyIcon(TrayIconData.hIcon);
    TrayIconData = {};
    TrayIconData.cbSize = sizeof(TrayIconData);
    TrayIconData.hIcon = LoadTrayIconImage(window);
    TrayIconData.uCallbackMessage = TrayCallbackMessage;
    TrayIconData.hWnd = window;
    TrayIconData.uID = TrayIconId;
    CopyText(TrayIconData.szTip, TextProductName);
    TrayIconData.uFlags = BaseFlags;
    BalloonDue = false;
    PlaceIcon();
}

void ShowTrayOutcome(WPARAM outcome) {
    const TunnelOutcomeReport* report = FindTunnelOutcome(outcome);
    if (!report) {
        ModifyIcon(TrayIconData);
        return;
    }
    CopyText(TrayIconData.szInfo, *report->balloon);
    CopyText(TrayIconData.szInfoTitle, TextProductName);
    // The shell drops it in quiet time too, should it see quiet time where we did not.
    TrayIconData.dwInfoFlags = report->balloonFlag | NIIF_RESPECT_QUIET_TIME;
    CopyText(TrayIconData.szTip, TextProductName);
    // The balloon alone, so this NIM_MODIFY changes nothing else; the record keeps
    // these flags, and every add sets its own.
    TrayIconData.uFlags = NIF_INFO;
    TrayIconData.uTimeout = BalloonTimeoutMs;
    BalloonDue = true;
    ShowDueBalloon();
}

void RestoreTrayIcon() {
    const HICON previous = TrayIconData.hIcon;
    TrayIconData.hIcon = LoadTrayIconImage(TrayIconData.hWnd);
    // A new round: the shell that announced itself may still refuse for a moment.
    KillTimer(TrayIconData.hWnd, TrayAddTimerId);
    if (PlaceIcon())
        ShowDueBalloon();
    if (previous)
        DestroyIcon(previous);
}

void ReloadTrayIconImage() {
    const HICON previous = TrayIconData.hIcon;
    TrayIconData.hIcon = LoadTrayIconImage(TrayIconData.hWnd);
    NOTIFYICONDATAW icon = TrayIconData;
    icon.uFlags = NIF_ICON;
    ModifyIcon(icon);
    if (previous)
        DestroyIcon(previous);
}

void RemoveTrayIcon() {
    KillTimer(TrayIconData.hWnd, TrayAddTimerId);
    KillTimer(TrayIconData.hWnd, BalloonWaitTimerId);
    IconPlaced = false;
    // Reads only cbSize, hWnd and uID, which no balloon changes.
    NotifyShell(NIM_DELETE, &TrayIconData);
}

void ReturnFocusToTray() {
    if (IconPlaced)
        NotifyShell(NIM_SETFOCUS, &TrayIconData);
}

int TrayIconSize() {
    return MetricForDpi(SM_CXSMICON, PrimaryMonitorDpi());
}

UINT TaskbarCreatedMessage() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

void AllowTaskbarCreated(HWND window) {
    if (const UINT message = TaskbarCreatedMessage())
        ChangeWindowMessageFilterEx(window, message, MSGFLT_ALLOW, nullptr);
}

TrayEvent ReadTrayCallback(WPARAM wParam, LPARAM lParam) {
    // Version 4 sends the button messages and then what they mean (NIN_SELECT after a
    // left click, WM_CONTEXTMENU after a right one, NIN_KEYSELECT for Enter or Space,
    // WM_CONTEXTMENU for Shift+F10 or the menu key): only the meanings act, so one click
    // is one action. Version 0 sends the button messages alone.
    static const struct {
        UINT version;
        UINT event;
        TrayAction action;
    } events[] = {
        {NOTIFYICON_VERSION_4, NIN_SELECT, TrayAction::Toggle},
        {NOTIFYICON_VERSION_4, NIN_KEYSELECT, TrayAction::Toggle},
        {NOTIFYICON_VERSION_4, WM_CONTEXTMENU, TrayAction::Menu},
        {0, WM_LBUTTONUP, TrayAction::Toggle},
        {0, WM_RBUTTONDOWN, TrayAction::Menu},
        {0, WM_CONTEXTMENU, TrayAction::Menu},
    };
    const bool version4 = PlacedVersion == NOTIFYICON_VERSION_4;
    if (version4 && HIWORD(lParam) != TrayIconId)
        return {TrayAction::None, false, {}};
    // Version 0 compares the whole lParam: a value with other bits set is no message.
    const LPARAM event = version4 ? LOWORD(lParam) : lParam;
    for (const auto& entry : events) {
        if (entry.version != PlacedVersion || static_cast<LPARAM>(entry.event) != event)
            continue;
        if (!version4)
            return {entry.action, false, {}};
        return {entry.action, true, {GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)}};
    }
    return {TrayAction::None, false, {}};
}

UINT TrayIconVersion() {
    return PlacedVersion;
}

const NOTIFYICONDATAW& TrayIconRecord() {
    return TrayIconData;
}
