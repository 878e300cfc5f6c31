// winctl: drives and inspects windows of other processes, as the shell or a
// user would, for the end-to-end tests. One command per run; results as JSON
// on standard output; exit code 0 on success, 1 when the target is not found
// (with the line "winctl: not found" on standard error).
#include <windows.h>
#include <shellapi.h>
#include <commctrl.h>
#include <winhttp.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

HWND ParseWindow(const wchar_t* text) {
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(wcstoull(text, nullptr, 0)));
}

ULONG_PTR ParseNumber(const wchar_t* text) {
    return static_cast<ULONG_PTR>(wcstoll(text, nullptr, 0));
}

// Class names are atoms: whoever registers a name first fixes its case for
// everybody, so the match ignores case and callers look at "class" themselves.
// EnumWindows takes the list in one go, in Z order: a walk with GW_HWNDNEXT ends early
// when the window it stands on is destroyed meanwhile, and other programs' windows
// come and go all the time while tests run side by side.
std::vector<HWND> TopWindowsOfClass(const wchar_t* className) {
    struct Search {
        const wchar_t* className;
        std::vector<HWND> found;
    } search = {className, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            wchar_t name[256];
            if (GetClassNameW(window, name, 256) && _wcsicmp(name, search->className) == 0)
                search->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND OwnOpenMenu() {
    for (HWND menu = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); menu;
         menu = FindWindowExW(nullptr, menu, L"#32768", nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(menu, &process);
        if (process == GetCurrentProcessId() && IsWindowVisible(menu))
            return menu;
    }
    return nullptr;
}

int MeasuredMenuHeight = -1;

// The outer height of a popup menu of `items` text items as this session draws them,
// measured on one of our own, at the front end's DPI awareness (per monitor).
int OwnMenuHeight(int items) {
    const DPI_AWARENESS_CONTEXT previous =
        SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    HWND owner = CreateWindowW(L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    HMENU menu = CreatePopupMenu();
    for (int i = 0; i < items; ++i)
        AppendMenuW(menu, MF_STRING, i + 1, L"Connect");
    MeasuredMenuHeight = -1;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        if (HWND open = OwnOpenMenu()) {
            RECT rect = {};
            GetWindowRect(open, &rect);
            MeasuredMenuHeight = rect.bottom - rect.top;
            EndMenu();
        }
    });
    TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, owner, nullptr);
    KillTimer(nullptr, timer);
    DestroyMenu(menu);
    DestroyWindow(owner);
    if (previous)
        SetThreadDpiAwarenessContext(previous);
    return MeasuredMenuHeight;
}

// The items of an open popup menu: its window knows its menu (MN_GETHMENU), and on
// Windows a menu handle is the session's, whichever process made it. Wine keeps a menu
// to its own process: there the count comes from the menu's height, against menus of one
// and two items drawn here. -1 when it can't be read.
int MenuItemCount(HWND menuWindow) {
    DWORD_PTR menu = 0;
    if (SendMessageTimeoutW(menuWindow, MN_GETHMENU, 0, 0, SMTO_ABORTIFHUNG, 5000, &menu) && menu) {
        const int count = GetMenuItemCount(reinterpret_cast<HMENU>(menu));
        if (count >= 0)
            return count;
    }
    RECT rect = {};
    GetWindowRect(menuWindow, &rect);
    const int one = OwnMenuHeight(1), two = OwnMenuHeight(2);
    const int item = two - one, frame = one - item;
    const int height = rect.bottom - rect.top - frame;
    if (one <= 0 || item <= 0 || height <= 0 || height % item != 0)
        return -1;
    return height / item;
}

std::string WindowJson(HWND window) {
    wchar_t className[256] = {};
    wchar_t title[512] = {};
    GetClassNameW(window, className, 256);
    GetWindowTextW(window, title, 512);
    RECT rect = {}, client = {};
    GetWindowRect(window, &rect);
    GetClientRect(window, &client);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // Only the icons need the window's own thread, which may be busy (a front end is
    // not in its message loop until start-up is done): asking must not wait for it.
    auto icon = [window](WPARAM which) -> const char* {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(window, WM_GETICON, which, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 1000,
                                 &result))
            return "null";
        return result ? "true" : "false";
    };
    const char* bigIcon = icon(ICON_BIG);
    const char* smallIcon = icon(ICON_SMALL);
    auto classIcon = GetClassLongPtrW(window, GCLP_HICON);
    char buffer[1024];
    snprintf(buffer, sizeof buffer,
             "{\"hwnd\":%llu,\"class\":%s,\"title\":%s,\"visible\":%s,\"iconic\":%s,"
             "\"rect\":[%ld,%ld,%ld,%ld],\"client\":[%ld,%ld],\"style\":%lu,\"exstyle\":%lu,"
             "\"pid\":%lu,\"icon_big\":%s,\"icon_small\":%s,\"class_icon\":%s,"
             "\"foreground\":%s}",
             static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)),
             JsonString(Utf8(className)).c_str(), JsonString(Utf8(title)).c_str(),
             IsWindowVisible(window) ? "true" : "false", IsIconic(window) ? "true" : "false",
             rect.left, rect.top, rect.right, rect.bottom, client.right, client.bottom,
             static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)),
             static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)), process, bigIcon,
             smallIcon, classIcon ? "true" : "false",
             GetForegroundWindow() == window ? "true" : "false");
    return buffer;
}

HWND WaitForMenu(DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        for (HWND menu : TopWindowsOfClass(L"#32768"))
            if (IsWindowVisible(menu))
                return menu;
        if (GetTickCount() - start >= timeoutMs)
            return nullptr;
        Sleep(50);
    }
}

void PostKey(HWND window, WPARAM key) {
    PostMessageW(window, WM_KEYDOWN, key, 1);
    PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

// Child windows of Wine's stand-alone tray, one per notification icon.
std::string TrayIconsJson(int* count) {
    std::string out = "[";
    *count = 0;
    for (HWND tray : TopWindowsOfClass(L"__winex11_standalone_tray")) {
        for (HWND icon = GetWindow(tray, GW_CHILD); icon; icon = GetWindow(icon, GW_HWNDNEXT)) {
            out += (*count ? "," : "") + WindowJson(icon);
            ++*count;
        }
    }
    return out + "]";
}

// The text of every visible balloon tooltip. The tooltip belongs to
// the shell's process, so the records travel through memory allocated there.
std::string BalloonsJson() {
    std::string out = "[";
    int count = 0;
    for (HWND tip : TopWindowsOfClass(L"tooltips_class32")) {
        if (!IsWindowVisible(tip))
            continue;
        DWORD process = 0;
        GetWindowThreadProcessId(tip, &process);
        HANDLE shell =
            OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process);
        if (!shell)
            continue;
        const SIZE_T textChars = 512;
        struct Remote {
            TOOLINFOW tool;
            wchar_t text[textChars];
        };
        auto* remote = static_cast<Remote*>(
            VirtualAllocEx(shell, nullptr, sizeof(Remote), MEM_COMMIT, PAGE_READWRITE));
        Remote local = {};
        if (remote) {
            local.tool.cbSize = sizeof(TOOLINFOW);
            local.tool.lpszText = remote->text;
            WriteProcessMemory(shell, remote, &local, sizeof(local), nullptr);
            // The (only) tool first, then its text into the same record.
            if (SendMessageW(tip, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&remote->tool))) {
                ReadProcessMemory(shell, &remote->tool, &local.tool, sizeof(local.tool), nullptr);
                local.tool.lpszText = remote->text;
                WriteProcessMemory(shell, &remote->tool, &local.tool, sizeof(local.tool), nullptr);
                SendMessageW(tip, TTM_GETTEXTW, textChars, reinterpret_cast<LPARAM>(&remote->tool));
            }
            ReadProcessMemory(shell, remote, &local, sizeof(local), nullptr);
            local.text[textChars - 1] = L'\0';
            VirtualFreeEx(shell, remote, 0, MEM_RELEASE);
        }
        CloseHandle(shell);
        char head[64];
        snprintf(head, sizeof head, "{\"hwnd\":%llu,\"text\":",
                 static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(tip)));
        out += (count++ ? "," : "") + std::string(head) + JsonString(Utf8(local.text)) + "}";
    }
    return out + "]";
}

// Holds the session's desktop open until the session ends. Wine closes its desktop,
// and ends explorer.exe, a moment after the last program on it has ended; the next
// program then starts a new explorer.exe, which keeps that program's standard handles
// (a test's output pipe, held open after the test has ended). A message-only window
// is enough to count as a program on the desktop, and shows nowhere. `ready`, when
// given, is created once the window is there: the desktop is held from then on.
int Hold(const wchar_t* ready) {
    HWND window = CreateWindowW(L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!window)
        return 3;
    if (ready) {
        HANDLE file = CreateFileW(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 3;
        CloseHandle(file);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

// A window of any class, and optionally the front end's mutex, held for a while:
// what a look-alike program leaves on the desktop.
int Decoy(const wchar_t* className, DWORD seconds, bool holdMutex) {
    if (holdMutex)
        CreateMutexA(nullptr, FALSE, "Local\\$Quorvex$");
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(className, L"decoy", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                200, nullptr, nullptr, windowClass.hInstance, nullptr);
    printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    fflush(stdout);
    DWORD end = GetTickCount() + seconds * 1000;
    while (GetTickCount() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        Sleep(20);
    }
    return 0;
}

// The class and text of each child of a window, read without sending it any message (the
// texts of a message box, whose process waits in the box's own loop).
int Children(HWND window) {
    if (!IsWindow(window))
        return 1;
    std::vector<HWND> children;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    std::string out = "[";
    for (size_t i = 0; i < children.size(); ++i) {
        wchar_t className[256] = {};
        wchar_t text[1024] = {};
        GetClassNameW(children[i], className, 256);
        InternalGetWindowText(children[i], text, 1024);
        out += std::string(i ? "," : "") + "{\"class\":" + JsonString(Utf8(className)) +
               ",\"text\":" + JsonString(Utf8(text)) + "}";
    }
    printf("%s]\n", out.c_str());
    return 0;
}

int Usage() {
    fputs(
        "usage: winctl find CLASS | list CLASS | wait CLASS MS | info HWND | post HWND MSG W L |\n"
        "       send HWND MSG W L | menu-wait MS | menu-pick INDEX MS | menu-close MS |\n"
        "       foreground | move HWND X Y | click X Y [right] | register-message NAME | "
        "tray-icons |\n"
        "       winhttp-proxy SERVER|direct |\n"
        "       tray-delete HWND ID | balloons | decoy CLASS SECONDS [mutex] | children HWND |\n"
        "       frame STYLE EXSTYLE DPI | hold [READY-FILE]\n",
        stderr);
    return 2;
}

} // namespace

static int Run(int argc, wchar_t** argv) {
    if (argc < 2)
        return Usage();
    std::wstring command = argv[1];
    if ((command == L"find" || command == L"list") && argc == 3) {
        auto windows = TopWindowsOfClass(argv[2]);
        std::string out = "[";
        for (size_t i = 0; i < windows.size(); ++i)
            out += (i ? "," : "") + WindowJson(windows[i]);
        printf("%s]\n", out.c_str());
        return windows.empty() ? 1 : 0;
    }
    if (command == L"wait" && argc == 4) {
        DWORD start = GetTickCount(), timeout = static_cast<DWORD>(ParseNumber(argv[3]));
        for (;;) {
            auto windows = TopWindowsOfClass(argv[2]);
            if (!windows.empty()) {
                printf("%s\n", WindowJson(windows.front()).c_str());
                return 0;
            }
            if (GetTickCount() - start >= timeout)
                return 1;
            Sleep(50);
        }
    }
    if (command == L"info" && argc == 3) {
        HWND window = ParseWindow(argv[2]);
        if (!IsWindow(window))
            return 1;
        printf("%s\n", WindowJson(window).c_str());
        return 0;
    }
    if (command == L"frame" && argc == 5) {
        // What a window of these styles adds around its client area at that DPI.
        RECT frame = {};
        if (!AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(ParseNumber(argv[2])), FALSE,
                                      static_cast<DWORD>(ParseNumber(argv[3])),
                                      static_cast<UINT>(ParseNumber(argv[4]))))
            return 3;
        printf("[%ld,%ld,%ld,%ld]\n", frame.left, frame.top, frame.right, frame.bottom);
        return 0;
    }
    if ((command == L"post" || command == L"send") && argc == 6) {
        HWND window = ParseWindow(argv[2]);
        UINT message = static_cast<UINT>(ParseNumber(argv[3]));
        WPARAM wParam = ParseNumber(argv[4]);
        LPARAM lParam = static_cast<LPARAM>(ParseNumber(argv[5]));
        if (command == L"post")
            return PostMessageW(window, message, wParam, lParam) ? 0 : 1;
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 20000, &result))
            return 1;
        printf("%lld\n", static_cast<long long>(result));
        return 0;
    }
    if (command == L"menu-wait" && argc == 3) {
        HWND menu = WaitForMenu(static_cast<DWORD>(ParseNumber(argv[2])));
        if (!menu)
            return 1;
        std::string json = WindowJson(menu);
        json.pop_back();
        printf("%s,\"items\":%d}\n", json.c_str(), MenuItemCount(menu));
        return 0;
    }
    if (command == L"menu-pick" && argc == 4) {
        HWND menu = WaitForMenu(static_cast<DWORD>(ParseNumber(argv[3])));
        if (!menu)
            return 1;
        // Past the last item the arrows would wrap round to another one.
        const ULONG_PTR index = ParseNumber(argv[2]);
        const int items = MenuItemCount(menu);
        if (items < 0 || index >= static_cast<ULONG_PTR>(items)) {
            fprintf(stderr, "winctl: no such item: %llu of a menu of %d items\n",
                    static_cast<unsigned long long>(index), items);
            return 3;
        }
        for (ULONG_PTR i = 0; i <= index; ++i)
            PostKey(menu, VK_DOWN);
        PostKey(menu, VK_RETURN);
        return 0;
    }
    if (command == L"menu-close" && argc == 3) {
        HWND menu = WaitForMenu(static_cast<DWORD>(ParseNumber(argv[2])));
        if (!menu)
            return 1;
        PostKey(menu, VK_ESCAPE);
        return 0;
    }
    if (command == L"move" && argc == 5) {
        // Out of the way of another window (Wine's tray sits in the screen's corner).
        HWND window = ParseWindow(argv[2]);
        return SetWindowPos(window, nullptr, static_cast<int>(ParseNumber(argv[3])),
                            static_cast<int>(ParseNumber(argv[4])), 0, 0,
                            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)
                   ? 0
                   : 1;
    }
    if (command == L"foreground" && argc == 2) {
        HWND window = GetForegroundWindow();
        printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
        return 0;
    }
    if (command == L"click" && (argc == 4 || (argc == 5 && std::wstring(argv[4]) == L"right"))) {
        SetCursorPos(static_cast<int>(ParseNumber(argv[2])),
                     static_cast<int>(ParseNumber(argv[3])));
        const bool right = argc == 5;
        INPUT inputs[2] = {};
        inputs[0].type = inputs[1].type = INPUT_MOUSE;
        inputs[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
        inputs[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
        SendInput(2, inputs, sizeof(INPUT));
        return 0;
    }
    if (command == L"register-message" && argc == 3) {
        printf("%u\n", RegisterWindowMessageW(argv[2]));
        return 0;
    }
    if (command == L"tray-icons" && argc == 2) {
        int count = 0;
        printf("%s\n", TrayIconsJson(&count).c_str());
        return 0;
    }
    if (command == L"balloons" && argc == 2) {
        printf("%s\n", BalloonsJson().c_str());
        return 0;
    }
    if (command == L"winhttp-proxy" && argc == 3) {
        // The machine's WinHTTP proxy, written as netsh winhttp set proxy writes it.
        WINHTTP_PROXY_INFO proxy = {};
        const bool direct = std::wstring(argv[2]) == L"direct";
        proxy.dwAccessType =
            direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        proxy.lpszProxy = direct ? nullptr : argv[2];
        proxy.lpszProxyBypass = direct ? nullptr : const_cast<wchar_t*>(L"");
        if (!WinHttpSetDefaultProxyConfiguration(&proxy)) {
            fprintf(stderr, "winctl: WinHttpSetDefaultProxyConfiguration failed: %lu\n",
                    GetLastError());
            return 3;
        }
        return 0;
    }
    if (command == L"tray-delete" && argc == 4) {
        // The shell knows an icon by its window and id, whoever asks.
        NOTIFYICONDATAW icon = {};
        icon.cbSize = sizeof(icon);
        icon.hWnd = ParseWindow(argv[2]);
        icon.uID = static_cast<UINT>(ParseNumber(argv[3]));
        return Shell_NotifyIconW(NIM_DELETE, &icon) ? 0 : 1;
    }
    if (command == L"children" && argc == 3)
        return Children(ParseWindow(argv[2]));
    if (command == L"hold" && (argc == 2 || argc == 3))
        return Hold(argc == 3 ? argv[2] : nullptr);
    if (command == L"decoy" && (argc == 4 || argc == 5))
        return Decoy(argv[2], static_cast<DWORD>(ParseNumber(argv[3])), argc == 5);
    return Usage();
}

int wmain(int argc, wchar_t** argv) {
    int code = Run(argc, argv);
    // A Wine program that never ran may end with 1 as well: the line tells the tests that
    // winctl itself looked and found nothing.
    if (code == 1)
        fputs("winctl: not found\n", stderr);
    return code;
}
