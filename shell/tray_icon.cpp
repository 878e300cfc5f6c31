// The tray icon's record, TrayIconData, and the calls that hand it to the shell.
#include "shell/tray_icon.h"

#include "service/tunnel_status.h"
#include "shell/dpi.h"
#include "shell/window.h"
#include "shell/window_ids.h"
#include "texts/texts.h"

#include <cwchar>

static_assert(sizeof(NOTIFYICONDATAW) == 976, "the tray record is used in its full size");

namespace {

// Written on the window thread only, so no call ever meets it half-filled: the base
// fields when the icon is added, the balloon fields for the status check's outcome.
NOTIFYICONDATAW TrayIconData = {};

constexpr UINT BaseFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
constexpr UINT BalloonTimeoutMs = 15000;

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
    Shell_NotifyIconW(NIM_ADD, &TrayIconData);
}

void ShowTrayOutcome(WPARAM outcome) {
    if (const TunnelOutcomeReport* report = FindTunnelOutcome(outcome)) {
        CopyText(TrayIconData.szInfo, *report->balloon);
        CopyText(TrayIconData.szInfoTitle, TextProductName);
        // Quiet during the user's first hour after sign-in, in quiet hours and presentations.
        TrayIconData.dwInfoFlags = report->balloonFlag | NIIF_RESPECT_QUIET_TIME;
        CopyText(TrayIconData.szTip, TextProductName);
        // The balloon alone, so this NIM_MODIFY changes nothing else; the record keeps
        // these flags, and RestoreTrayIcon sets its own.
        TrayIconData.uFlags = NIF_INFO;
        TrayIconData.uTimeout = BalloonTimeoutMs;
    }
    Shell_NotifyIconW(NIM_MODIFY, &TrayIconData);
}

void RestoreTrayIcon() {
    const HICON previous = TrayIconData.hIcon;
    TrayIconData.hIcon = LoadTrayIconImage(TrayIconData.hWnd);
    // After a balloon the record's flags name only the balloon: re-add with the
    // base fields, and without NIF_INFO so the old balloon isn't shown again.
    NOTIFYICONDATAW icon = TrayIconData;
    icon.uFlags = BaseFlags;
    Shell_NotifyIconW(NIM_ADD, &icon);
    if (previous)
        DestroyIcon(previous);
}

void ReloadTrayIconImage() {
    const HICON previous = TrayIconData.hIcon;
    TrayIconData.hIcon = LoadTrayIconImage(TrayIconData.hWnd);
    NOTIFYICONDATAW icon = TrayIconData;
    icon.uFlags = NIF_ICON;
    Shell_NotifyIconW(NIM_MODIFY, &icon);
    if (previous)
        DestroyIcon(previous);
}

void RemoveTrayIcon() {
    // Reads only cbSize, hWnd and uID, which no balloon changes.
    Shell_NotifyIconW(NIM_DELETE, &TrayIconData);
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

const NOTIFYICONDATAW& TrayIconRecord() {
    return TrayIconData;
}
