// The window procedure and the tray menu, in-process: the real WndProc on a
// real window, the real menus, read while their modal loop runs.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/texts.h"
#include "shell/tray_menu.h"
#include "shell/window.h"
#include "webview/handler.h"
#include "webview/webview_host.h"
#include "menu_reader.h"

namespace {

std::vector<UINT> Commands;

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
    std::vector<MenuItem> MenuFor(LPCWSTR answer, bool pickFirst = false) {
        ReadNextTrayMenu(pickFirst);
        ShowTrayMenuForAnswer(window, answer);
        return LastTrayMenu.items;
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
    ASSERT_TRUE(LastTrayMenu.menu);
    EXPECT_EQ(LastTrayMenu.rect.left, 300);
    EXPECT_EQ(LastTrayMenu.rect.top, 200);
    EXPECT_FALSE(IsMenu(LastTrayMenu.menu));
    // The benign message that lets the next menu of a tray icon behave.
    MSG message;
    EXPECT_TRUE(PeekMessageW(&message, window, WM_NULL, WM_NULL, PM_REMOVE));
}

TEST_F(Shell, FirstItemSendsTheSwitchCommandWhateverItReads) {
    for (LPCWSTR answer : {L"true", L"false"}) {
        Commands.clear();
        MenuFor(answer, true);
        Pump();
        EXPECT_EQ(Commands, std::vector<UINT>{SwitchCommandId});
    }
}

TEST_F(Shell, WithoutABrowserTheMenuOffersExitAlone) {
    ASSERT_FALSE(MainWebView);
    ReadNextTrayMenu();
    SendMessageW(window, TrayCallbackMessage, 0, WM_RBUTTONDOWN);
    EXPECT_EQ(LastTrayMenu.items, (std::vector<MenuItem>{{ExitCommandId, L"Exit"}}));
    ReadNextTrayMenu();
    SendMessageW(window, TrayCallbackMessage, 0, WM_CONTEXTMENU);
    EXPECT_EQ(LastTrayMenu.items.size(), 1u);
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

// The reference a handler object starts with is its holder's: the object goes with the
// last holder, the browser's included, and not before.
TEST(Handler, GoesWithItsLastReference) {
    const auto captured = std::make_shared<int>(0);
    {
        const auto handler = MakeHandler<ICoreWebView2ExecuteScriptCompletedHandler>(
            [captured](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
        ASSERT_TRUE(handler);
        EXPECT_EQ(captured.use_count(), 2);
    }
    EXPECT_EQ(captured.use_count(), 1) << "the handler outlived its holder";

    ICoreWebView2ExecuteScriptCompletedHandler* kept = nullptr;
    {
        const auto handler = MakeHandler<ICoreWebView2ExecuteScriptCompletedHandler>(
            [captured](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
        kept = handler.Get();
        kept->AddRef(); // as the browser does with a handler it will call later
    }
    EXPECT_EQ(captured.use_count(), 2);
    EXPECT_EQ(kept->Invoke(S_OK, L"null"), S_OK);
    kept->Release();
    EXPECT_EQ(captured.use_count(), 1);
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
