// The window procedure and the tray menu, in-process: the real WndProc on a
// real window, the real menus, read while their modal loop runs.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/texts.h"
#include "shell/tray_menu.h"
#include "shell/window.h"
#include "webview/webview_host.h"

namespace {

struct MenuItem {
    UINT id;
    std::wstring text;
    bool operator==(const MenuItem& other) const { return id == other.id && text == other.text; }
};

std::vector<MenuItem> SeenItems;
HMENU SeenMenu = nullptr;
RECT SeenMenuRect = {};
std::vector<UINT> Commands;
// What the timer does inside the menu loop once it has read the menu.
enum class MenuAction { Cancel, PickFirst } Action = MenuAction::Cancel;

HWND FindOpenMenu() {
    for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
        wchar_t name[16];
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && GetClassNameW(window, name, 16) &&
            wcscmp(name, L"#32768") == 0 && IsWindowVisible(window))
            return window;
    }
    return nullptr;
}

void CALLBACK ReadMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND menuWindow = FindOpenMenu();
    if (!menuWindow || !TrayMenu)
        return; // not open yet; the timer fires again
    KillTimer(nullptr, timer);
    SeenMenu = TrayMenu;
    SeenItems.clear();
    for (int i = 0; i < GetMenuItemCount(TrayMenu); ++i) {
        wchar_t text[64] = {};
        GetMenuStringW(TrayMenu, i, text, 64, MF_BYPOSITION);
        SeenItems.push_back({GetMenuItemID(TrayMenu, i), text});
    }
    GetWindowRect(menuWindow, &SeenMenuRect);
    if (Action == MenuAction::PickFirst) {
        PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
    } else {
        EndMenu();
    }
}

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND)
        Commands.push_back(LOWORD(wParam));
    return WndProc(window, message, wParam, lParam);
}

class Shell : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = RecordingProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"QuorvexShellTest";
        RegisterClassExW(&windowClass);
    }
    void SetUp() override {
        window = CreateWindowExW(0, L"QuorvexShellTest", L"Quorvex", WS_SYSMENU, 100, 100, 400, 640,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_TRUE(window);
        MainWindow = window;
        WindowHidden = 0;
        Commands.clear();
        SeenItems.clear();
        SeenMenu = nullptr;
        Action = MenuAction::Cancel;
        UiLanguage = 1033;
    }
    void TearDown() override {
        // Destroying runs the window-destroyed path, which posts a quit message.
        DestroyWindow(window);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        MainWindow = nullptr;
    }
    // Shows the menu for `answer` and returns what was in it.
    std::vector<MenuItem> MenuFor(LPCWSTR answer) {
        SetTimer(nullptr, 0, 50, ReadMenu);
        ShowTrayMenuForAnswer(answer);
        return SeenItems;
    }
    void Pump() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quitPosted = true;
                quitCode = static_cast<int>(message.wParam);
                continue;
            }
            DispatchMessageW(&message);
        }
    }
    HWND window = nullptr;
    bool quitPosted = false;
    int quitCode = -1;
};

TEST_F(Shell, MenuItemsFollowThePageAnswer) {
    const std::vector<MenuItem> connect = {{SwitchCommandId, L"Connect"}, {ExitCommandId, L"Exit"}};
    struct Case {
        LPCWSTR answer;
        std::vector<MenuItem> items;
    } cases[] = {
        {L"true", {{SwitchCommandId, L"Disconnect"}, {ExitCommandId, L"Exit"}}},
        {L"false", connect},
        {L"null", {{ExitCommandId, L"Exit"}}},
        // Only the exact texts count: a quoted string, other case, a number, nothing.
        {L"\"true\"", connect},
        {L"TRUE", connect},
        {L"Null", connect},
        {L"1", connect},
        {L"", connect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "answer " << ::testing::PrintToString(std::wstring(c.answer)));
        EXPECT_EQ(MenuFor(c.answer), c.items);
    }
}

TEST_F(Shell, MenuTextsInChinese) {
    UiLanguage = 2052;
    EXPECT_EQ(MenuFor(L"true"),
              (std::vector<MenuItem>{{SwitchCommandId, L"\u65ad\u5f00\u8fde\u63a5"},
                                     {ExitCommandId, L"\u9000\u51fa"}}));
    EXPECT_EQ(MenuFor(L"false"), (std::vector<MenuItem>{{SwitchCommandId, L"\u8fde\u63a5"},
                                                        {ExitCommandId, L"\u9000\u51fa"}}));
    UiLanguage = 1028; // Chinese of Taiwan is not the Chinese texts
    EXPECT_EQ(MenuFor(L"null"), (std::vector<MenuItem>{{ExitCommandId, L"Exit"}}));
}

TEST_F(Shell, MenuOpensAtTheCursorAndIsReleasedAfterwards) {
    SetCursorPos(300, 200);
    MenuFor(L"false");
    ASSERT_TRUE(SeenMenu);
    EXPECT_EQ(SeenMenuRect.left, 300);
    EXPECT_EQ(SeenMenuRect.top, 200);
    EXPECT_FALSE(IsMenu(SeenMenu));
    // The benign message that lets the next menu of a tray icon behave.
    MSG message;
    EXPECT_TRUE(PeekMessageW(&message, window, WM_NULL, WM_NULL, PM_REMOVE));
}

TEST_F(Shell, FirstItemSendsTheSwitchCommandWhateverItReads) {
    for (LPCWSTR answer : {L"true", L"false"}) {
        Commands.clear();
        Action = MenuAction::PickFirst;
        MenuFor(answer);
        Pump();
        EXPECT_EQ(Commands, std::vector<UINT>{SwitchCommandId});
    }
}

TEST_F(Shell, WithoutABrowserTheMenuOffersExitAlone) {
    ASSERT_FALSE(MainWebView);
    SetTimer(nullptr, 0, 50, ReadMenu);
    SendMessageW(window, TrayCallbackMessage, 0, WM_RBUTTONDOWN);
    EXPECT_EQ(SeenItems, (std::vector<MenuItem>{{ExitCommandId, L"Exit"}}));
    SeenItems.clear();
    SetTimer(nullptr, 0, 50, ReadMenu);
    SendMessageW(window, TrayCallbackMessage, 0, WM_CONTEXTMENU);
    EXPECT_EQ(SeenItems.size(), 1u);
}

TEST_F(Shell, BrowserCommandsWithoutABrowserDoNothing) {
    ASSERT_FALSE(MainWebViewController);
    EXPECT_EQ(SendMessageW(window, WM_SIZE, 0, MAKELPARAM(300, 300)), 0);
    EXPECT_EQ(SendMessageW(window, WM_COMMAND, SwitchCommandId, 0), 0);
    Pump();
    EXPECT_FALSE(quitPosted);
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(Shell, CloseHidesAndTheTrayClickToggles) {
    ShowWindow(window, SW_SHOW);
    EXPECT_EQ(SendMessageW(window, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(WindowHidden, 1);
    // Closing again keeps it hidden.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WindowHidden, 1);

    for (LPARAM ignored : {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONUP, WM_MOUSEMOVE}) {
        EXPECT_EQ(SendMessageW(window, TrayCallbackMessage, 0, ignored), 0);
        EXPECT_FALSE(IsWindowVisible(window));
    }
    SendMessageW(window, TrayCallbackMessage, 0, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsIconic(window));
    EXPECT_EQ(WindowHidden, 0);
    SendMessageW(window, TrayCallbackMessage, 0, WM_LBUTTONUP);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(WindowHidden, 1);

    // Shown by other means (a second start), the flag still says hidden: the
    // next click only confirms the window is shown.
    ShowWindow(window, SW_SHOW);
    SendMessageW(window, TrayCallbackMessage, 0, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(WindowHidden, 0);
    // The full lParam is compared: a mouse message with high bits set is not a click.
    SendMessageW(window, TrayCallbackMessage, 0, (LPARAM(1) << 32) | WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(Shell, ExitPostsQuitWithZeroAndKeepsTheWindow) {
    ShowWindow(window, SW_SHOW);
    EXPECT_EQ(SendMessageW(window, WM_COMMAND, MAKEWPARAM(ExitCommandId, 1), 0), 0);
    Pump();
    EXPECT_TRUE(quitPosted);
    EXPECT_EQ(quitCode, 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(Shell, OtherCommandsGoToTheDefaultProcedure) {
    EXPECT_EQ(SendMessageW(window, WM_COMMAND, 4662, 0), 0);
    Pump();
    EXPECT_FALSE(quitPosted);
}

TEST(Texts, ChineseOnlyForTheLanguageOfThePrc) {
    const LocalizedText* entries[] = {&TextWindowTitle,  &TextProductName,      &TextConnected,
                                      &TextDisconnected, &TextServiceNotLoaded, &TextMenuDisconnect,
                                      &TextMenuConnect,  &TextMenuExit};
    for (LANGID language : {2052, 1033, 1028, 3076, 4100, 5124, 0}) {
        UiLanguage = language;
        for (const LocalizedText* entry : entries)
            EXPECT_STREQ(SelectText(*entry), language == 2052 ? entry->chinese : entry->english);
    }
    EXPECT_STREQ(TextServiceNotLoaded.english, L"Quorvex service not loaded, please reinstall");
    EXPECT_STREQ(TextServiceNotLoaded.chinese,
                 L"Quorvex\u670d\u52a1\u672a\u542f\u52a8\uff0c\u8bf7\u91cd\u65b0\u5b89\u88c5");
    EXPECT_STREQ(TextConnected.chinese, L"Quorvex\u5df2\u8fde\u63a5");
    EXPECT_STREQ(TextDisconnected.english, L"Quorvex Disconnected");
}

} // namespace
