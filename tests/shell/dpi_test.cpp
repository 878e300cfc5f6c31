// The real start-up on a scaled display, in-process: the window's DPI, its icons at the
// sizes the shell draws them at that DPI (the tray's, as the shell was handed it, again
// after Explorer restarts and after a DPI change, each time a handle of its own), and the
// window inside its monitor's work area.
// QUORVEX_EXPECT_DPI names the display's DPI (96 when unset); tests/e2e/test_dpi.py runs
// this program in a prefix of its own at each DPI.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "shell/tray_icon.h"
#include "shell/window.h"
#include "main_window_wait.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int);

namespace {

int IconSize(HICON icon);

// The size of each image handed to the shell, as it was handed over (NIM_ADD, or NIM_MODIFY
// with NIF_ICON), and its handle.
struct ShellImage {
    int size;
    HICON handle;
};
std::vector<ShellImage> ShellImages;

BOOL WINAPI WatchingShell(DWORD message, PNOTIFYICONDATAW data) {
    const BOOL done = Shell_NotifyIconW(message, data);
    if (done && (message == NIM_ADD || message == NIM_MODIFY) && (data->uFlags & NIF_ICON))
        ShellImages.push_back({IconSize(data->hIcon), data->hIcon});
    return done;
}

int IconSize(HICON icon) {
    ICONINFO info = {};
    if (!icon || !GetIconInfo(icon, &info))
        return 0;
    BITMAP bitmap = {};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

TEST(ScaledStartUp, WindowAndIconsAtTheDisplaysDpi) {
    const char* expected = getenv("QUORVEX_EXPECT_DPI");
    const UINT dpi = expected ? static_cast<UINT>(atoi(expected)) : 96;
    struct Seen {
        UINT dpi = 0;
        RECT rect = {}, client = {}, work = {};
        int tray = 0, big = 0, small = 0, classIcon = 0;
        int trayAfterRestart = 0, trayAfterDpiChange = 0;
        HICON trayHandles[3] = {};
    } seen;
    NotifyShell = WatchingShell;
    // What the shell was given last, read on the window thread, which hands it over.
    const auto lastImage = [] {
        // Once the window thread answers, it has handed over what it was asked before.
        SendMessageW(MainWindow, WM_NULL, 0, 0);
        return ShellImages.empty() ? ShellImage{0, nullptr} : ShellImages.back();
    };
    std::thread look([&] {
        WaitForMainWindow();
        Sleep(300);
        seen.dpi = GetDpiForWindow(MainWindow);
        GetWindowRect(MainWindow, &seen.rect);
        GetClientRect(MainWindow, &seen.client);
        MONITORINFO monitor = {};
        monitor.cbSize = sizeof(monitor);
        GetMonitorInfoW(MonitorFromWindow(MainWindow, MONITOR_DEFAULTTONEAREST), &monitor);
        seen.work = monitor.rcWork;
        seen.tray = lastImage().size;
        seen.big =
            IconSize(reinterpret_cast<HICON>(SendMessageW(MainWindow, WM_GETICON, ICON_BIG, 0)));
        seen.small =
            IconSize(reinterpret_cast<HICON>(SendMessageW(MainWindow, WM_GETICON, ICON_SMALL, 0)));
        seen.classIcon =
            IconSize(reinterpret_cast<HICON>(GetClassLongPtrW(MainWindow, GCLP_HICON)));
        seen.trayHandles[0] = lastImage().handle;
        // Explorer restarted (it also does after a DPI change): the icon is added again.
        SendMessageW(MainWindow, TaskbarCreatedMessage(), 0, 0);
        seen.trayHandles[1] = lastImage().handle;
        seen.trayAfterRestart = lastImage().size;
        RECT rect = seen.rect;
        SendMessageW(MainWindow, WM_DPICHANGED, MAKEWPARAM(seen.dpi, seen.dpi),
                     reinterpret_cast<LPARAM>(&rect));
        seen.trayHandles[2] = lastImage().handle;
        seen.trayAfterDpiChange = lastImage().size;
        PostMessageW(MainWindow, WM_COMMAND, ExitCommandId, 0);
    });
    EXPECT_EQ(WinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineA(), SW_SHOWNORMAL), 0);
    look.join();
    ASSERT_TRUE(MainWindow);
    // For the report of a run: what this display gave.
    printf("dpi %u window %ldx%ld client %ldx%ld work %ld,%ld-%ld,%ld icons tray %d (after "
           "TaskbarCreated %d, after WM_DPICHANGED %d) small %d big %d class %d\n",
           seen.dpi, seen.rect.right - seen.rect.left, seen.rect.bottom - seen.rect.top,
           seen.client.right, seen.client.bottom, seen.work.left, seen.work.top, seen.work.right,
           seen.work.bottom, seen.tray, seen.trayAfterRestart, seen.trayAfterDpiChange, seen.small,
           seen.big, seen.classIcon);

    EXPECT_EQ(seen.dpi, dpi);
    // The shell's small icon (the tray, the caption) and large icon (Alt+Tab) at this DPI;
    // unscaled, one standard-size icon serves the window and its class, and the tray has
    // its own small one.
    const int traySize = MulDiv(16, dpi, 96);
    const int smallSize = dpi == 96 ? 32 : traySize;
    const int largeSize = MulDiv(32, dpi, 96);
    EXPECT_EQ(seen.tray, traySize);
    EXPECT_EQ(seen.trayAfterRestart, traySize);
    EXPECT_EQ(seen.trayAfterDpiChange, traySize);
    // Every load a handle of its own: the shell is never given one it had before.
    EXPECT_NE(seen.trayHandles[0], seen.trayHandles[1]);
    EXPECT_NE(seen.trayHandles[1], seen.trayHandles[2]);
    EXPECT_EQ(seen.small, smallSize);
    EXPECT_EQ(seen.big, largeSize);
    EXPECT_EQ(seen.classIcon, largeSize);

    EXPECT_GE(seen.rect.left, seen.work.left);
    EXPECT_GE(seen.rect.top, seen.work.top);
    EXPECT_LE(seen.rect.right, seen.work.right);
    EXPECT_LE(seen.rect.bottom, seen.work.bottom);
}

} // namespace
