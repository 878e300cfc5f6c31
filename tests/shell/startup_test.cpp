// Start-up failures, in-process: the real WinMain, made to fail the way
// Windows can fail it, with the failure box read and answered while it shows.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "app/texts.h"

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
        if (wcscmp(name, L"QuorvexUI") == 0)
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
    taken.lpszClassName = L"QuorvexUI";
    ASSERT_TRUE(RegisterClassExW(&taken));
    SeenBox box;
    std::thread answer([&] { box = AnswerMessageBox(); });
    EXPECT_EQ(RunWinMain(), 1);
    answer.join();
    EXPECT_EQ(box.caption, L"Quorvex");
    EXPECT_EQ(box.text, L"Call to RegisterClassEx failed!");
    EXPECT_EQ(UiLanguage, language);
    UnregisterClassW(L"QuorvexUI", GetModuleHandleW(nullptr));

    // The window's creation is refused: the second box.
    CreationBlocker = SetWindowsHookExW(WH_CBT, BlockQuorvexWindows, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(CreationBlocker);
    std::thread answerAgain([&] { box = AnswerMessageBox(); });
    EXPECT_EQ(RunWinMain(), 1);
    answerAgain.join();
    UnhookWindowsHookEx(CreationBlocker);
    EXPECT_EQ(box.caption, L"Quorvex");
    EXPECT_EQ(box.text, L"Call to CreateWindow failed!");
}

} // namespace
