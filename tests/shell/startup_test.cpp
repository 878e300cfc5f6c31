// Start-up failures, in-process: the real WinMain, made to fail the way
// Windows can fail it, with the failure box read and answered while it shows.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "main_window_wait.h"
#include "shell/tray_icon.h"
#include "shell/window.h"
#include "texts/texts.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int);

namespace {

struct SeenBox {
    std::wstring caption;
    std::wstring text;
};

// Waits for a message box of this process, reads it and presses OK.
SeenBox AnswerMessageBox() {
    SeenBox seen;
    for (int tries = 0; tries < 400; ++tries) {
        for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
            wchar_t name[16] = {};
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process != GetCurrentProcessId() || !GetClassNameW(window, name, 16) ||
                wcscmp(name, L"#32770") != 0)
                continue;
            wchar_t caption[128] = {}, text[256] = {};
            GetWindowTextW(window, caption, 128);
            GetDlgItemTextW(window, 0xFFFF, text, 256);
            seen = {caption, text};
            PostMessageW(window, WM_COMMAND, IDOK, 0);
            return seen;
        }
        Sleep(50);
    }
    return seen;
}

int RunWinMain() {
    return WinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineA(), SW_SHOWNORMAL);
}

HHOOK CreationBlocker = nullptr;

LRESULT CALLBACK BlockQuorvexWindows(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        wchar_t name[32] = {};
        GetClassNameW(reinterpret_cast<HWND>(wParam), name, 32);
        if (wcscmp(name, WindowClassName) == 0)
            return 1; // the window is not created
    }
    return CallNextHookEx(CreationBlocker, code, wParam, lParam);
}

TEST(StartUp, FailureBoxesCarryTheEnglishCaption) {
    // The Chinese case runs the same program with a Chinese user environment.
    const char* expected = getenv("QUORVEX_EXPECT_UI_LANGUAGE");
    const LANGID language = expected ? static_cast<LANGID>(atoi(expected)) : 1033;

    // A class of that name already exists in this module: registration fails.
    WNDCLASSEXW taken = {};
    taken.cbSize = sizeof(taken);
    taken.lpfnWndProc = DefWindowProcW;
    taken.hInstance = GetModuleHandleW(nullptr);
    taken.lpszClassName = WindowClassName;
    ASSERT_TRUE(RegisterClassExW(&taken));
    SeenBox box;
    std::thread answer([&] { box = AnswerMessageBox(); });
    EXPECT_EQ(RunWinMain(), 1);
    answer.join();
    EXPECT_EQ(box.caption, L"Quorvex");
    EXPECT_EQ(box.text, L"Call to RegisterClassEx failed!");
    EXPECT_EQ(UiLanguage, language);
    UnregisterClassW(WindowClassName, GetModuleHandleW(nullptr));

    // The window's creation is refused: the second box.
    CreationBlocker = SetWindowsHookExW(WH_CBT, BlockQuorvexWindows, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(CreationBlocker);
    std::thread answerAgain([&] { box = AnswerMessageBox(); });
    EXPECT_EQ(RunWinMain(), 1);
    answerAgain.join();
    UnhookWindowsHookEx(CreationBlocker);
    UnregisterClassW(WindowClassName, GetModuleHandleW(nullptr));
    EXPECT_EQ(box.caption, L"Quorvex");
    EXPECT_EQ(box.text, L"Call to CreateWindow failed!");
}

// Runs last: it leaves the window and its class behind, as a real start does.
TEST(StartUp, ShowsTheWindowAndAddsTheTrayIcon) {
    struct Seen {
        WNDCLASSEXW windowClass = {};
        DWORD style = 0;
        RECT rect = {};
        wchar_t title[64] = {};
        HICON classIcon = nullptr, bigIcon = nullptr, smallIcon = nullptr;
        NOTIFYICONDATAW tray = {};
        bool visible = false;
    } seen;
    std::thread look([&] {
        WaitForMainWindow();
        // What start-up left before the message loop runs, seen from beside it.
        Sleep(500);
        seen.windowClass.cbSize = sizeof(seen.windowClass);
        GetClassInfoExW(GetModuleHandleW(nullptr), WindowClassName, &seen.windowClass);
        seen.style = static_cast<DWORD>(GetWindowLongW(MainWindow, GWL_STYLE));
        GetWindowRect(MainWindow, &seen.rect);
        GetWindowTextW(MainWindow, seen.title, 64);
        seen.classIcon = reinterpret_cast<HICON>(GetClassLongPtrW(MainWindow, GCLP_HICON));
        seen.bigIcon = reinterpret_cast<HICON>(SendMessageW(MainWindow, WM_GETICON, ICON_BIG, 0));
        seen.smallIcon =
            reinterpret_cast<HICON>(SendMessageW(MainWindow, WM_GETICON, ICON_SMALL, 0));
        seen.tray = TrayIconRecord();
        seen.visible = IsWindowVisible(MainWindow);
        PostMessageW(MainWindow, WM_COMMAND, ExitCommandId, 0);
    });
    EXPECT_EQ(RunWinMain(), 0);
    look.join();
    ASSERT_TRUE(MainWindow);

    EXPECT_EQ(seen.windowClass.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(seen.windowClass.cbClsExtra, 0);
    EXPECT_EQ(seen.windowClass.cbWndExtra, 0);
    EXPECT_EQ(seen.windowClass.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    EXPECT_EQ(seen.windowClass.hCursor, LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(seen.windowClass.lpszMenuName, nullptr);

    EXPECT_TRUE(seen.visible);
    EXPECT_TRUE(seen.style & WS_SYSMENU);
    EXPECT_FALSE(seen.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_EQ(seen.rect.right - seen.rect.left, 400);
    EXPECT_EQ(seen.rect.bottom - seen.rect.top, 640);
    EXPECT_STREQ(seen.title, L"Quorvex");

    // Icon group 101 at the standard size on the class and the window; the tray icon has its
    // own image of the group, at the tray's size.
    const HICON standard = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101));
    ASSERT_TRUE(standard);
    EXPECT_EQ(seen.classIcon, standard);
    EXPECT_EQ(seen.bigIcon, standard);
    EXPECT_EQ(seen.smallIcon, standard);
    ASSERT_TRUE(seen.tray.hIcon);
    EXPECT_NE(seen.tray.hIcon, standard);
    EXPECT_EQ(seen.tray.cbSize, 976u);
    EXPECT_EQ(seen.tray.hWnd, MainWindow);
    EXPECT_EQ(seen.tray.uID, 1u);
    EXPECT_EQ(seen.tray.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(seen.tray.uCallbackMessage, 1124u);
    EXPECT_STREQ(seen.tray.szTip, L"Quorvex");
}

} // namespace
