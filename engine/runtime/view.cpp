// The window of ours that a page shows in, and its messages; both views share it.
#include "page.h"

#include <windowsx.h>

namespace quorvex_engine {

namespace {

const wchar_t kViewClass[] = L"QuorvexEngineView";
const wchar_t kPopupClass[] = L"QuorvexEnginePopup";

void RegisterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            return DefWindowProcW(w, m, wp, lp);
        };
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kViewClass;
        RegisterClassExW(&wc);
        wc.style = 0;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kPopupClass;
        RegisterClassExW(&wc);
    });
}

} // namespace

UINT ViewDpi(HWND window, HWND fallback) {
    using DpiForWindow = UINT(WINAPI*)(HWND);
    static const auto dpi_for_window = reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    HWND asked = IsWindow(window) ? window : fallback;
    UINT dpi = dpi_for_window && IsWindow(asked) ? dpi_for_window(asked) : 0;
    return dpi ? dpi : 96;
}

double LaunchScale() {
    static const double scale = [] {
        using DpiForSystem = UINT(WINAPI*)();
        const auto dpi_for_system = reinterpret_cast<DpiForSystem>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForSystem")));
        UINT dpi = dpi_for_system ? dpi_for_system() : 0;
        if (!dpi) {
            HDC screen = GetDC(nullptr);
            dpi = screen ? static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSY)) : 96;
            if (screen)
                ReleaseDC(nullptr, screen);
        }
        return (dpi ? dpi : 96) / 96.0;
    }();
    return scale;
}

HWND MakeViewWindow(Page* page, HWND parent, bool popup) {
    RegisterClasses();
    HWND window =
        popup ? CreateWindowExW(0, kPopupClass, L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr)
              : CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_VISIBLE, 0, 0,
                                0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(page));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Page::ViewProc));
    return window;
}

void Page::ContextMenu(LPARAM lparam) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1, L"Back");
    AppendMenuW(menu, MF_STRING, 2, L"Forward");
    AppendMenuW(menu, MF_STRING, 3, L"Reload");
    POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    if (at.x == -1 && at.y == -1)
        GetCursorPos(&at);
    int chosen =
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr);
    DestroyMenu(menu);
    if (chosen == 1)
        Send("Runtime.evaluate", {{"expression", "history.back()"}});
    else if (chosen == 2)
        Send("Runtime.evaluate", {{"expression", "history.forward()"}});
    else if (chosen == 3)
        Send("Page.reload", json::object());
}

LRESULT CALLBACK Page::ViewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Page*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->view_)
        return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
    case WM_DESTROY:
        // Before Wine destroys the X window the browser's window sits in.
        self->view_->Park();
        break;
    case WM_SETFOCUS:
        self->view_->Focus();
        return 0;
    case WM_PAINT:
        self->view_->Paint();
        return 0;
    case WM_TIMER:
        if (self->view_->Timer(wparam))
            return 0;
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_MOUSEACTIVATE:
        return MA_ACTIVATE;
    case WM_GETDLGCODE:
        return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
    case WM_CONTEXTMENU:
        if (self->settings_.context_menus && !self->popup_)
            self->ContextMenu(lparam);
        return 0;
    case WM_DPICHANGED:
        // A popup moved to a monitor of another scale: the suggested rectangle keeps its
        // size in CSS pixels.
        if (self->popup_) {
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            self->FollowDpi();
        }
        return 0;
    case WM_DPICHANGED_AFTERPARENT:
        self->FollowDpi();
        return 0;
    case WM_SIZE:
        if (self->popup_) {
            RECT client;
            GetClientRect(window, &client);
            self->SetBounds(client);
        }
        break;
    case WM_CLOSE:
        if (auto browser = self->popup_ ? self->browser() : nullptr) {
            auto keep = self->shared_from_this();
            browser->ClosePopup(self);
            return 0;
        }
        break;
    default:
        if ((message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
            (message >= WM_KEYFIRST && message <= WM_KEYLAST)) {
            self->Input(message, wparam, lparam);
            if (message == WM_RBUTTONUP)
                break; // lets DefWindowProc raise WM_CONTEXTMENU
            if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP || message == WM_SYSCHAR)
                break;
            return 0;
        }
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace quorvex_engine
