// Our window's input, as DevTools input events for the page. A screencast view gets all
// its input this way; a native view only what is sent to our window (the browser's own
// window takes the user's input directly).
#include "page.h"

#include <windowsx.h>

namespace quorvex_engine {

namespace {

int Modifiers() {
    int m = 0;
    if (GetKeyState(VK_MENU) < 0)
        m |= 1;
    if (GetKeyState(VK_CONTROL) < 0)
        m |= 2;
    if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0)
        m |= 4;
    if (GetKeyState(VK_SHIFT) < 0)
        m |= 8;
    return m;
}

// DOM key values of the keys that have no character of their own.
const char* KeyName(WPARAM vk) {
    switch (vk) {
    case VK_BACK:
        return "Backspace";
    case VK_TAB:
        return "Tab";
    case VK_RETURN:
        return "Enter";
    case VK_ESCAPE:
        return "Escape";
    case VK_SPACE:
        return " ";
    case VK_PRIOR:
        return "PageUp";
    case VK_NEXT:
        return "PageDown";
    case VK_END:
        return "End";
    case VK_HOME:
        return "Home";
    case VK_LEFT:
        return "ArrowLeft";
    case VK_UP:
        return "ArrowUp";
    case VK_RIGHT:
        return "ArrowRight";
    case VK_DOWN:
        return "ArrowDown";
    case VK_INSERT:
        return "Insert";
    case VK_DELETE:
        return "Delete";
    case VK_SHIFT:
        return "Shift";
    case VK_CONTROL:
        return "Control";
    case VK_MENU:
        return "Alt";
    case VK_F5:
        return "F5";
    case VK_F12:
        return "F12";
    default:
        return nullptr;
    }
}

} // namespace

void Page::Input(UINT message, WPARAM wparam, LPARAM lparam) {
    double scale = Scale();
    auto mouse = [&](const char* type, const char* button, int clicks, double x, double y) {
        json event = {{"type", type},
                      {"x", x / scale},
                      {"y", y / scale},
                      {"button", button},
                      {"buttons", mouse_buttons_},
                      {"clickCount", clicks},
                      {"modifiers", Modifiers()}};
        Send("Input.dispatchMouseEvent", event);
    };
    int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
    switch (message) {
    case WM_MOUSEMOVE: {
        const char* button = mouse_buttons_ & 1   ? "left"
                             : mouse_buttons_ & 2 ? "right"
                             : mouse_buttons_ & 4 ? "middle"
                                                  : "none";
        mouse("mouseMoved", button, 0, x, y);
        break;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: {
        bool left = message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK;
        bool right = message == WM_RBUTTONDOWN || message == WM_RBUTTONDBLCLK;
        bool dbl = message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK ||
                   message == WM_MBUTTONDBLCLK;
        mouse_buttons_ |= left ? 1 : right ? 2 : 4;
        SetFocus(window_);
        SetCapture(window_);
        mouse("mousePressed", left ? "left" : right ? "right" : "middle", dbl ? 2 : 1, x, y);
        break;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
        bool left = message == WM_LBUTTONUP, right = message == WM_RBUTTONUP;
        mouse_buttons_ &= ~(left ? 1 : right ? 2 : 4);
        if (!mouse_buttons_)
            ReleaseCapture();
        mouse("mouseReleased", left ? "left" : right ? "right" : "middle", 1, x, y);
        break;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
        POINT at{x, y};
        ScreenToClient(window_, &at);
        int delta = GET_WHEEL_DELTA_WPARAM(wparam);
        if (message == WM_MOUSEWHEEL && (GET_KEYSTATE_WPARAM(wparam) & MK_CONTROL)) {
            if (settings_.zoom_control)
                SetZoom(zoom_ * (delta > 0 ? 1.1 : 1 / 1.1));
            break;
        }
        json event = {{"type", "mouseWheel"},
                      {"x", at.x / scale},
                      {"y", at.y / scale},
                      {"deltaX", message == WM_MOUSEHWHEEL ? delta * 100.0 / WHEEL_DELTA : 0.0},
                      {"deltaY", message == WM_MOUSEWHEEL ? -delta * 100.0 / WHEEL_DELTA : 0.0},
                      {"modifiers", Modifiers()}};
        Send("Input.dispatchMouseEvent", event);
        break;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
        bool zoom_key = ctrl && (wparam == VK_OEM_PLUS || wparam == VK_OEM_MINUS || wparam == '0' ||
                                 wparam == VK_ADD || wparam == VK_SUBTRACT);
        if (zoom_key) {
            // Browser zoom keys belong to the browser, not the page.
            if (down && settings_.zoom_control)
                SetZoom(wparam == '0'
                            ? 1.0
                            : zoom_ * (wparam == VK_OEM_MINUS || wparam == VK_SUBTRACT ? 1 / 1.1
                                                                                       : 1.1));
            break;
        }
        bool devtools_key = wparam == VK_F12 || (ctrl && shift && (wparam == 'I' || wparam == 'J'));
        if (devtools_key) {
            // The browser's own keys, which never reach the page.
            break;
        }
        json event = {{"type", down ? "rawKeyDown" : "keyUp"},
                      {"windowsVirtualKeyCode", static_cast<int>(wparam)},
                      {"nativeVirtualKeyCode", static_cast<int>(wparam)},
                      {"modifiers", Modifiers()},
                      {"isSystemKey", message == WM_SYSKEYDOWN || message == WM_SYSKEYUP}};
        if (const char* name = KeyName(wparam))
            event["key"] = name;
        else if ((wparam >= 'A' && wparam <= 'Z') || (wparam >= '0' && wparam <= '9'))
            event["key"] =
                std::string(1, static_cast<char>(shift || wparam <= '9' ? wparam : wparam + 32));
        Send("Input.dispatchKeyEvent", event);
        break;
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
        wchar_t c = static_cast<wchar_t>(wparam);
        if (c >= 0xD800 && c < 0xDC00) {
            high_surrogate_ = c;
            break;
        }
        std::wstring text;
        if (c >= 0xDC00 && c < 0xE000 && high_surrogate_)
            text = {high_surrogate_, c};
        else if (c == L'\r' || c >= 0x20)
            text = {c};
        high_surrogate_ = 0;
        if (text.empty() || GetKeyState(VK_CONTROL) < 0)
            break;
        std::string utf8 = ToUtf8(text);
        Send("Input.dispatchKeyEvent", {{"type", "char"},
                                        {"text", utf8},
                                        {"unmodifiedText", utf8},
                                        {"modifiers", Modifiers()}});
        break;
    }
    default:
        break;
    }
}

} // namespace quorvex_engine
