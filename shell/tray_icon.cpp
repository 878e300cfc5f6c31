// The tray icon's record, TrayIconData, and the calls that hand it to the shell.
#include "shell/tray_icon.h"

#include "app/texts.h"
#include "service/tunnel_status.h"
#include "shell/window_ids.h"

#include <cwchar>

static_assert(sizeof(NOTIFYICONDATAW) == 976, "the tray record is used in its full size");

namespace {

// Written on the window thread only, so no call ever meets it half-filled: the base
// fields when the icon is added, the balloon fields for the status check's outcome.
NOTIFYICONDATAW TrayIconData = {};

constexpr UINT BaseFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
constexpr UINT BalloonTimeoutMs = 15000;

template <size_t Size> void CopyText(wchar_t (&field)[Size], const LocalizedText& text) {
    wcsncpy_s(field, Size, SelectText(text), _TRUNCATE);
}

} // namespace

void AddTrayIcon(HWND window, HICON icon) {
    TrayIconData = {};
    TrayIconData.cbSize = sizeof(TrayIconData);
    TrayIconData.hIcon = icon;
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
        TrayIconData.dwInfoFlags = report->balloonFlag;
        CopyText(TrayIconData.szTip, TextProductName);
        // The balloon alone, so this NIM_MODIFY changes nothing else; the record keeps
        // these flags, and RestoreTrayIcon sets its own.
        TrayIconData.uFlags = NIF_INFO;
        TrayIconData.uTimeout = BalloonTimeoutMs;
    }
    Shell_NotifyIconW(NIM_MODIFY, &TrayIconData);
}

void RestoreTrayIcon() {
    // After a balloon the record's flags name only the balloon: re-add with the
    // base fields, and without NIF_INFO so the old balloon isn't shown again.
    NOTIFYICONDATAW icon = TrayIconData;
    icon.uFlags = BaseFlags;
    Shell_NotifyIconW(NIM_ADD, &icon);
}

void RemoveTrayIcon() {
    // Reads only cbSize, hWnd and uID, which no balloon changes.
    Shell_NotifyIconW(NIM_DELETE, &TrayIconData);
}

UINT TaskbarCreatedMessage() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

const NOTIFYICONDATAW& TrayIconRecord() {
    return TrayIconData;
}
