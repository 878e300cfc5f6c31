// The benchmark's floor: the least a window-and-tray program of this build
// does. A 400x640 window, a tray icon on the same callback message as the
// front end, a two-item menu on a right click and Exit on the same command id,
// with no browser and no service behind any of it. Built with
// QUORVEX_FLOOR_THREADS it is floor-T: the same program plus the two threads a
// front end cannot do without, one that sleeps (the status check) and one that
// waits in a pipe read (the browser's DevTools reader), since Wine makes every
// thread cost memory of its own.
#include <windows.h>
#include <shellapi.h>

// The front end's own message and command numbers.
#include "shell/window_ids.h"

namespace {

NOTIFYICONDATAW TrayIcon = {};

LRESULT CALLBACK FloorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case TrayCallbackMessage:
        if (LOWORD(lParam) == WM_RBUTTONDOWN) {
            HMENU menu = CreatePopupMenu();
            AppendMenuW(menu, MF_STRING, SwitchCommandId, L"Connect");
            AppendMenuW(menu, MF_STRING, ExitCommandId, L"Exit");
            POINT cursor;
            GetCursorPos(&cursor);
            SetForegroundWindow(window);
            TrackPopupMenu(menu, 0, cursor.x, cursor.y, 0, window, nullptr);
            DestroyMenu(menu);
        }
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == ExitCommandId) {
            Shell_NotifyIconW(NIM_DELETE, &TrayIcon);
            PostQuitMessage(0);
        }
        return 0;
    case WM_CLOSE:
        ShowWindow(window, SW_HIDE);
        return 0;
    case WM_DESTROY:
        Shell_NotifyIconW(NIM_DELETE, &TrayIcon);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

#ifdef QUORVEX_FLOOR_THREADS
DWORD WINAPI Sleeper(void*) {
    Sleep(INFINITE);
    return 0;
}

DWORD WINAPI PipeReader(void* pipe) {
    char byte;
    DWORD read = 0;
    ReadFile(pipe, &byte, 1, &read, nullptr);
    return 0;
}
#endif

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = FloorProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"QuorvexBenchFloor";
    if (!RegisterClassExW(&windowClass))
        return 1;
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Floor", WS_SYSMENU, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 400, 640, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    TrayIcon.cbSize = sizeof(TrayIcon);
    TrayIcon.hWnd = window;
    TrayIcon.uID = TrayIconId;
    TrayIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    TrayIcon.uCallbackMessage = TrayCallbackMessage;
    TrayIcon.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    lstrcpynW(TrayIcon.szTip, L"Floor", ARRAYSIZE(TrayIcon.szTip));
    Shell_NotifyIconW(NIM_ADD, &TrayIcon);
    ShowWindow(window, show);
#ifdef QUORVEX_FLOOR_THREADS
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, nullptr, 0);
    CloseHandle(CreateThread(nullptr, 0, Sleeper, nullptr, 0, nullptr));
    CloseHandle(CreateThread(nullptr, 0, PipeReader, readEnd, 0, nullptr));
#endif

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
