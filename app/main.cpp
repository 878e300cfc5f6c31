// WinMain: the commands, the single-instance rule, start-up in its order and the message loop.
#include <windows.h>
#include <shellapi.h>
#include <cstdio>

#include "app/commands.h"
#include "app/late_load.h"
#include "app/single_instance.h"
#include "proxy/proxy_settings.h"
#include "service/service_ops.h"
#include "service/tunnel_status.h"
#include "shell/dpi.h"
#include "shell/tray_icon.h"
#include "shell/window.h"
#include "shell/window_ids.h"
#include "texts/texts.h"
#include "webview/webview_host.h"

namespace {

HINSTANCE InstanceHandle = nullptr;

int FailStartUp(const wchar_t* text) {
    MessageBoxW(nullptr, text, TextProductName.english, MB_OK);
    return 1;
}

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int nCmdShow) {
    // Libraries loaded from now on come from System32 alone, never from the program's folder
    // or the current one, where anybody may have put a DLL of the same name.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");

    int argumentCount = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &argumentCount);
    if (!arguments) {
        fputs("CommandLineToArgvW failed\n", stdout);
        fflush(stdout);
    } else {
        const bool ran = DispatchCommand(argumentCount, arguments);
        LocalFree(arguments);
        if (ran)
            return 0;
    }

    UiLanguage = GetUserDefaultUILanguage();

    if (AnotherFrontEndRuns() && ShowRunningFrontEnd())
        return -1;

    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WndProc;
    windowClass.hInstance = hInstance;
    windowClass.hIcon = LoadIconW(hInstance, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = WindowClassName;
    windowClass.hIconSm = LoadIconW(hInstance, IDI_APPLICATION);
    if (!RegisterClassExW(&windowClass))
        return FailStartUp(L"Call to RegisterClassEx failed!");

    InstanceHandle = hInstance;
    HWND window = CreateWindowExW(0, WindowClassName, SelectText(TextWindowTitle), WS_SYSMENU,
                                  CW_USEDEFAULT, CW_USEDEFAULT, MainWindowWidth, MainWindowHeight,
                                  nullptr, nullptr, hInstance, nullptr);
    if (!window)
        return FailStartUp(L"Call to CreateWindow failed!");

    MainWindow = window;
    // 400x640 is the size at 96 DPI; on a scaled display the window grows with the scale.
    ScaleWindowToDpi(MainWindow, MainWindowWidth, MainWindowHeight);
    const UINT dpi = WindowDpi(MainWindow);
    if (dpi == USER_DEFAULT_SCREEN_DPI) {
        // Unscaled: one icon at the standard size serves the class and the window.
        const HICON standard = LoadIconW(InstanceHandle, MAKEINTRESOURCEW(MainIconId));
        SetClassLongPtrW(MainWindow, GCLP_HICON, reinterpret_cast<LONG_PTR>(standard));
        SendMessageW(MainWindow, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(standard));
        SendMessageW(MainWindow, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(standard));
    } else {
        // Scaled: each icon at the size the shell draws it at this DPI, from the group's own
        // images, rather than one image the shell shrinks.
        SetClassLongPtrW(
            MainWindow, GCLP_HICON,
            reinterpret_cast<LONG_PTR>(LoadIconForDpi(InstanceHandle, MainIconId, SM_CXICON, dpi)));
        SetWindowIconsForDpi(MainWindow, dpi);
    }
    // The tray has its own image, at its own size at every DPI.
    AllowTaskbarCreated(MainWindow);
    AllowShowRequests(MainWindow);
    AddTrayIcon(MainWindow);
    // An installer's Restart Manager that closes the front end for an update starts it again
    // afterwards, as the user started it: without a command. Not after a crash or a hang.
    RegisterApplicationRestart(nullptr, RESTART_NO_CRASH | RESTART_NO_HANG);

    ShowWindow(MainWindow, nCmdShow);

    // Nobody waits for the status check: it ends on its own, and its outcome comes back as
    // the window's TrayUpdateMessage. The recipient lives as long as the process.
    static TunnelOutcomeRecipient statusRecipient;
    statusRecipient = {MainWindow, TrayUpdateMessage};
    HANDLE monitor = CreateThread(nullptr, 0, TunnelStatusThread, &statusRecipient, 0, nullptr);
    if (monitor)
        CloseHandle(monitor);

    StartWebView(MainWindow);
    SetProxyDirect();
    // Used once at start-up: WinINet, RAS and what they pull in need not stay.
    UnloadLateLibrary("wininet.dll");
    UnloadLateLibrary("rasapi32.dll");
    if (wchar_t* brandName = GetBrandName()) {
        ReportBrand(brandName);
        FreeBrandName(brandName);
    }

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    // The view closes while its window still exists, rather than as the process ends.
    CloseWebView();
    if (!IsWindowVisible(MainWindow))
        RemoveTrayIcon();
    return static_cast<int>(message.wParam);
}
