// The window procedure and the tray menu, in-process: the real WndProc on a
// real window, the real menus, read while their modal loop runs.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "menu_reader.h"
#include "shell/dpi.h"
#include "shell/tray_menu.h"
#include "shell/window.h"
#include "tests/fakes/recording_controller.h"
#include "texts/texts.h"
#include "webview/handler.h"
#include "webview/webview_host.h"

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

// What the window tells its view, with a controller that writes it down.
class ShellWithView : public Shell {
  protected:
    void SetUp() override {
        Shell::SetUp();
        ShowWindow(window, SW_SHOW);
        Pump();
        view = quorvex_com::Adopt(new RecordingController);
        MainWebViewController = view;
    }
    void TearDown() override {
        MainWebViewController.Reset();
        Shell::TearDown();
    }
    // The calls since the last look that start with `prefix`; a call the host should
    // never make fails the test wherever it comes.
    std::vector<std::string> Calls(const std::string& prefix) {
        Pump();
        std::vector<std::string> matching;
        for (const std::string& call : view->Take()) {
            EXPECT_EQ(call.rfind("unexpected", 0), std::string::npos) << call;
            if (call.rfind(prefix, 0) == 0)
                matching.push_back(call);
        }
        return matching;
    }
    Microsoft::WRL::ComPtr<RecordingController> view;
};

using CallList = std::vector<std::string>;

TEST_F(ShellWithView, PageIsShownExactlyWhileTheWindowIs) {
    const auto send = [this](UINT message, WPARAM wParam, LPARAM lParam) {
        return [=] { SendMessageW(window, message, wParam, lParam); };
    };
    const auto show = [this](int command) { return [=] { ShowWindow(window, command); }; };
    const auto place = [this](UINT flags) {
        return [=] {
            SetWindowPos(window, nullptr, 0, 0, 0, 0,
                         flags | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
        };
    };
    const CallList hidden = {"IsVisible FALSE"}, shown = {"IsVisible TRUE"}, none = {};
    struct Step {
        const char* what;
        std::function<void()> act;
        CallList expected;
    } steps[] = {
        {"close button", send(WM_CLOSE, 0, 0), hidden},
        // Sizes while hidden, minimised or not, show nothing.
        {"size while hidden", send(WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 300)), none},
        {"minimised size while hidden", send(WM_SIZE, SIZE_MINIMIZED, 0), none},
        {"tray click shows", send(TrayCallbackMessage, 0, WM_LBUTTONUP), shown},
        {"tray click hides", send(TrayCallbackMessage, 0, WM_LBUTTONUP), hidden},
        // A second start's show and restore.
        {"shown while minimised", show(SW_SHOW), none},
        {"restored", show(SW_RESTORE), shown},
        {"minimised", show(SW_MINIMIZE), hidden},
        {"minimised again", show(SW_SHOWMINNOACTIVE), none},
        {"restored from minimised", show(SW_RESTORE), shown},
        {"hidden by another hand", place(SWP_HIDEWINDOW), hidden},
        {"shown by another hand", place(SWP_SHOWWINDOW), shown},
        {"moved while shown", [this] { MoveWindow(window, 120, 90, 400, 640, TRUE); }, none},
    };
    Calls("");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(Calls("IsVisible"), step.expected);
        EXPECT_EQ(view->visible, IsWindowVisible(window) && !IsIconic(window));
    }
}

TEST_F(ShellWithView, ActivationGivesThePageTheKeyboard) {
    const CallList focus = {"MoveFocus programmatic"}, none = {};
    struct Case {
        WPARAM wParam;
        CallList expected;
    } cases[] = {
        {WA_ACTIVE, focus},
        {WA_CLICKACTIVE, focus},
        {WA_INACTIVE, none},
        // Activated while minimised: the page is not shown.
        {MAKEWPARAM(WA_ACTIVE, 1), none},
    };
    Calls("");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wParam " << c.wParam);
        EXPECT_EQ(SendMessageW(window, WM_ACTIVATE, c.wParam, 0), 0);
        EXPECT_EQ(Calls("MoveFocus"), c.expected);
    }

    // Real activations: another window of this thread, then this one again; and the tray's
    // show.
    WNDCLASSW otherClass = {};
    otherClass.lpfnWndProc = DefWindowProcW;
    otherClass.hInstance = GetModuleHandleW(nullptr);
    otherClass.lpszClassName = L"QuorvexShellOther";
    RegisterClassW(&otherClass);
    HWND other = CreateWindowExW(0, L"QuorvexShellOther", L"other", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(other);
    ShowWindow(other, SW_SHOW);
    SetActiveWindow(other);
    EXPECT_EQ(Calls("MoveFocus"), none);
    SetActiveWindow(window);
    EXPECT_EQ(GetActiveWindow(), window);
    EXPECT_EQ(Calls("MoveFocus"), focus);
    SendMessageW(window, WM_CLOSE, 0, 0);
    SetActiveWindow(other);
    Calls("");
    SendMessageW(window, TrayCallbackMessage, 0, WM_LBUTTONUP);
    EXPECT_FALSE(Calls("MoveFocus").empty()) << "shown from the tray without the keyboard";
    DestroyWindow(other);
}

TEST_F(ShellWithView, MovesReachTheViewAndSizesOnlyItsBounds) {
    Calls("");
    MoveWindow(window, 130, 110, 400, 640, TRUE);
    EXPECT_FALSE(Calls("PositionChanged").empty()) << "WM_MOVE did not reach the view";
    RECT dragged = {140, 120, 540, 760};
    SendMessageW(window, WM_MOVING, 0, reinterpret_cast<LPARAM>(&dragged));
    EXPECT_EQ(Calls("PositionChanged"), CallList{"PositionChanged"});
    // A resize sets the bounds and re-parents nothing (the log flags any ParentWindow).
    MoveWindow(window, 130, 110, 300, 500, TRUE);
    EXPECT_FALSE(Calls("Bounds").empty());
    RECT client, bounds;
    GetClientRect(window, &client);
    view->get_Bounds(&bounds);
    EXPECT_TRUE(EqualRect(&client, &bounds));
}

TEST_F(ShellWithView, CloseWebViewClosesTheControllerAndLetsGo) {
    Calls("");
    CloseWebView();
    EXPECT_EQ(Calls(""), CallList{"Close"});
    EXPECT_FALSE(MainWebViewController);
    EXPECT_FALSE(MainWebView);
    CloseWebView(); // nothing left: nothing happens
}

// The client area of an outer size at a DPI, with the window's own frame.
SIZE ClientOf(HWND window, SIZE outer, UINT dpi) {
    RECT frame = {};
    AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), dpi);
    return {outer.cx - (frame.right - frame.left), outer.cy - (frame.bottom - frame.top)};
}

TEST_F(Shell, DpiScaledSizeIsTheUnscaledClientAreaScaled) {
    const SIZE client96 = ClientOf(window, {MainWindowWidth, MainWindowHeight}, 96);
    // Asked in any order: the answer never depends on the sizes before it.
    for (UINT dpi : {96u, 120u, 168u, 144u, 96u, 192u, 240u, 120u, 96u}) {
        SCOPED_TRACE(testing::Message() << "dpi " << dpi);
        SIZE size = {1, 1};
        EXPECT_EQ(SendMessageW(window, WM_GETDPISCALEDSIZE, dpi, reinterpret_cast<LPARAM>(&size)),
                  TRUE);
        const SIZE client = ClientOf(window, size, dpi);
        EXPECT_EQ(client.cx, MulDiv(client96.cx, dpi, 96));
        EXPECT_EQ(client.cy, MulDiv(client96.cy, dpi, 96));
        if (dpi == 96) {
            EXPECT_EQ(size.cx, MainWindowWidth);
            EXPECT_EQ(size.cy, MainWindowHeight);
        }
    }
}

TEST_F(Shell, DpiChangeTakesTheSuggestedRectangleUnlessItIsOutOfReach) {
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor));
    const RECT work = monitor.rcWork;
    const UINT dpi = WindowDpi(window);
    struct Case {
        const char* what;
        RECT suggested;
        bool takenAsGiven;
    } cases[] = {
        {"inside the work area", {100, 80, 500, 720}, true},
        // Dragged half across the right edge: the window stays under the cursor.
        {"past the right edge", {work.right - 200, 80, work.right + 250, 800}, true},
        {"past the bottom edge", {60, 400, 660, work.bottom + 200}, true},
        {"title bar just inside", {300, work.bottom - 10, 700, work.bottom + 630}, true},
        {"above the work area", {100, work.top - 700, 500, work.top - 60}, false},
        {"far off every screen", {-9000, -9000, -8500, -8300}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RECT suggested = c.suggested;
        EXPECT_EQ(SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                               reinterpret_cast<LPARAM>(&suggested)),
                  0);
        RECT now = {};
        GetWindowRect(window, &now);
        if (c.takenAsGiven) {
            EXPECT_TRUE(EqualRect(&now, &c.suggested))
                << now.left << "," << now.top << "-" << now.right << "," << now.bottom;
        } else {
            // Back inside the work area, at the suggested size where it fits.
            EXPECT_GE(now.left, work.left);
            EXPECT_GE(now.top, work.top);
            EXPECT_LE(now.right, work.right);
            EXPECT_LE(now.bottom, work.bottom);
            EXPECT_EQ(now.right - now.left, c.suggested.right - c.suggested.left);
        }
    }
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
