// Start-up failures, in-process: the real WinMain, made to fail the way
// Windows can fail it, with the failure box read and answered while it shows.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/single_instance.h"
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

// Waits for a message box of this process, reads it and presses OK; gives up after 20 s,
// or once `done` is set.
SeenBox AnswerMessageBox(const std::atomic<bool>* done = nullptr) {
    SeenBox seen;
    for (int tries = 0; tries < 400 && !(done && *done); ++tries) {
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

DWORD MutexError = 0;
HANDLE WINAPI FailingMutex(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR) {
    SetLastError(MutexError);
    return MutexError == ERROR_ALREADY_EXISTS ? GetCurrentProcess() : nullptr;
}

UINT ShowRequestsSeen = 0;
LRESULT CALLBACK RunningFrontEnd(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == ShowRequestMessage())
        ++ShowRequestsSeen;
    return DefWindowProcW(window, message, wParam, lParam);
}

// Another front end's window, of this process; the mutex as Windows answers a second start.
TEST(StartUp, ASecondStartAsksTheRunningFrontEndToShowItself) {
    WNDCLASSEXW running = {};
    running.cbSize = sizeof(running);
    running.lpfnWndProc = RunningFrontEnd;
    running.hInstance = GetModuleHandleW(nullptr);
    running.lpszClassName = WindowClassName;
    ASSERT_TRUE(RegisterClassExW(&running));
    HWND other = CreateWindowExW(0, WindowClassName, L"Quorvex", WS_SYSMENU, 0, 0, 100, 100,
                                 nullptr, nullptr, running.hInstance, nullptr);
    ASSERT_TRUE(other);
    CreateInstanceMutex = FailingMutex;
    const struct {
        DWORD error;
        int exitCode; // -1: shown; 1: a full start, which meets the class taken above
    } cases[] = {
        {ERROR_ALREADY_EXISTS, -1},
        // An elevated front end's mutex, which a standard user's start may not open.
        {ERROR_ACCESS_DENIED, -1},
        {ERROR_INVALID_HANDLE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "CreateMutexA's error " << c.error);
        MutexError = c.error;
        ShowRequestsSeen = 0;
        // A start that goes on as the first one meets the class taken and says so in a box.
        SeenBox box;
        std::atomic<bool> returned{false};
        std::thread answer([&] { box = AnswerMessageBox(&returned); });
        EXPECT_EQ(RunWinMain(), c.exitCode);
        returned = true;
        answer.join();
        EXPECT_EQ(box.text, c.exitCode == 1 ? L"Call to RegisterClassEx failed!" : L"")
            << "went on as the first front end";
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        // Asked once, by its registered message; nothing shown from outside.
        EXPECT_EQ(ShowRequestsSeen, c.exitCode == -1 ? 1u : 0u);
        EXPECT_FALSE(IsWindowVisible(other));
    }
    CreateInstanceMutex = CreateMutexA;
    DestroyWindow(other);
    UnregisterClassW(WindowClassName, GetModuleHandleW(nullptr));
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
