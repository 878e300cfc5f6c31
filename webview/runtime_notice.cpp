// ShowRuntimeNotice and ShowStoppedNotice: a static text child of the main window saying which
// runtime is needed, or that the page stopped responding and what the user can do.
#include "webview/runtime_notice.h"

#include "texts/texts.h"

namespace {

HWND Notice = nullptr;
constexpr int NoticeMargin = 24;

RECT NoticeRect(HWND window) {
    RECT client = {};
    GetClientRect(window, &client);
    InflateRect(&client, -NoticeMargin, -NoticeMargin);
    return client;
}

void ShowNotice(HWND window, const LocalizedText& text) {
    if (!window || (Notice && IsWindow(Notice)))
        return;
    const RECT place = NoticeRect(window);
    // A plain static text: screen readers and other programs can read it.
    Notice = CreateWindowExW(
        0, L"STATIC", SelectText(text), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, place.left,
        place.top, place.right - place.left, place.bottom - place.top, window, nullptr,
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)), nullptr);
    if (Notice)
        SendMessageW(Notice, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                     FALSE);
}

} // namespace

void ShowRuntimeNotice(HWND window) {
    ShowNotice(window, TextWebViewRuntimeNeeded);
}

void ShowStoppedNotice(HWND window) {
    ShowNotice(window, TextPageStoppedResponding);
}

void HideNotice() {
    if (Notice && IsWindow(Notice))
        DestroyWindow(Notice);
    Notice = nullptr;
}

void FitRuntimeNotice(HWND window) {
    if (!Notice || !IsWindow(Notice) || GetParent(Notice) != window)
        return;
    const RECT place = NoticeRect(window);
    MoveWindow(Notice, place.left, place.top, place.right - place.left, place.bottom - place.top,
               TRUE);
}

HWND RuntimeNoticeWindow() {
    return Notice && IsWindow(Notice) ? Notice : nullptr;
}
