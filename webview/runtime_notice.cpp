// ShowRuntimeNotice: a static text child of the main window saying which runtime is needed.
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

} // namespace

void ShowRuntimeNotice(HWND window) {
    if (!window || (Notice && IsWindow(Notice)))
        return;
    const RECT place = NoticeRect(window);
    // A plain static text: screen readers and other programs can read it.
    Notice = CreateWindowExW(0, L"STATIC", SelectText(TextWebViewRuntimeNeeded),
                             WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, place.left, place.top,
                             place.right - place.left, place.bottom - place.top, window, nullptr,
                             reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)),
                             nullptr);
    if (Notice)
        SendMessageW(Notice, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                     FALSE);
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
