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
#include "service/tunnel_status.h"
#include "shell/dpi.h"
#include "shell/tray_icon.h"
#include "shell/tray_menu.h"
#include "shell/window.h"
#include "tests/fakes/recording_controller.h"
#include "texts/texts.h"
#include "webview/handler.h"
#include "webview/webview_host.h"

namespace {

std::vector<UINT> Commands;

// What the icon gave the shell, call by call; the shell is Wine's own, made to refuse as a
// tray that is not yet up refuses.
struct ShellCall {
    DWORD message;
    UINT flags;
    UINT version; // uVersion, which is also uTimeout
    std::wstring tip, info;
    bool refused;
};
std::vector<ShellCall> ShellCalls;
int RefusedAdds = 0, RefusedModifies = 0;
bool RefuseVersion = false;

BOOL WINAPI RecordingShell(DWORD message, PNOTIFYICONDATAW data) {
    bool refuse = (message == NIM_SETVERSION && RefuseVersion) ||
                  (message == NIM_ADD && RefusedAdds > 0) ||
                  (message == NIM_MODIFY && RefusedModifies > 0);
    if (refuse && message == NIM_ADD)
        --RefusedAdds;
    else if (refuse && message == NIM_MODIFY)
        --RefusedModifies;
    ShellCalls.push_back(
        {message, data->uFlags, data->uVersion, data->szTip, data->szInfo, refuse});
    return refuse ? FALSE : Shell_NotifyIconW(message, data);
}

int CallsOf(DWORD message, UINT flags = 0) {
    int count = 0;
    for (const ShellCall& call : ShellCalls)
        count += call.message == message && !call.refused && (call.flags & flags) == flags;
    return count;
}

QUERY_USER_NOTIFICATION_STATE TestState = QUNS_ACCEPTS_NOTIFICATIONS;
HRESULT WINAPI TestNotificationState(QUERY_USER_NOTIFICATION_STATE* state) {
    *state = TestState;
    return S_OK;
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
        UiLanguage = 1033;
        ShellCalls.clear();
        RefusedAdds = RefusedModifies = 0;
        RefuseVersion = false;
        TestState = QUNS_ACCEPTS_NOTIFICATIONS;
        NotifyShell = RecordingShell;
        ExtraNotificationState = TestNotificationState;
        if (AddsIcon())
            AddTrayIcon(window);
    }
    virtual bool AddsIcon() { return true; }
    // The shell's callback for a version-4 icon: the event and the icon's id in lParam,
    // the anchor in wParam.
    LRESULT Tray(UINT event, POINT anchor = {}, UINT id = TrayIconId) {
        return SendMessageW(window, TrayCallbackMessage, MAKEWPARAM(anchor.x, anchor.y),
                            MAKELPARAM(event, id));
    }
    // Pumps this thread's messages (its timers among them) until `done`, for up to `ms`.
    bool PumpUntil(const std::function<bool()>& done, DWORD ms) {
        const ULONGLONG deadline = GetTickCount64() + ms;
        while (!done()) {
            if (GetTickCount64() >= deadline)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            Pump();
        }
        return true;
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
    // On the side the user's handedness setting asks for.
    const bool right = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0;
    EXPECT_EQ(right ? LastTrayMenu.rect.right : LastTrayMenu.rect.left, 300);
    EXPECT_EQ(LastTrayMenu.rect.top, 200);
    EXPECT_FALSE(IsMenu(LastTrayMenu.menu));
    // The benign message that lets the next menu of a tray icon behave.
    MSG message;
    EXPECT_TRUE(PeekMessageW(&message, window, WM_NULL, WM_NULL, PM_REMOVE));
    // Closed without a choice: the keyboard goes back to the tray.
    EXPECT_EQ(CallsOf(NIM_SETFOCUS), 1);

    // Asked for by the shell (Shift+F10 on the icon): at its anchor, not at the cursor.
    ReadNextTrayMenu();
    Tray(WM_CONTEXTMENU, {420, 330});
    ASSERT_TRUE(LastTrayMenu.seen);
    EXPECT_EQ(right ? LastTrayMenu.rect.right : LastTrayMenu.rect.left, 420);
    EXPECT_EQ(LastTrayMenu.rect.top, 330);
}

TEST_F(Shell, FirstItemSendsTheSwitchCommandWhateverItReads) {
    for (LPCWSTR answer : {L"true", L"false"}) {
        Commands.clear();
        MenuFor(answer, true);
        Pump();
        EXPECT_EQ(Commands, std::vector<UINT>{SwitchCommandId});
    }
    EXPECT_EQ(CallsOf(NIM_SETFOCUS), 0) << "a chosen item hands the keyboard to the window";
}

TEST_F(Shell, WithoutABrowserTheMenuOffersExitAlone) {
    ASSERT_FALSE(MainWebView);
    ReadNextTrayMenu();
    Tray(WM_CONTEXTMENU);
    EXPECT_EQ(LastTrayMenu.items, (std::vector<MenuItem>{{ExitCommandId, L"Exit"}}));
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
    ASSERT_EQ(TrayIconVersion(), static_cast<UINT>(NOTIFYICON_VERSION_4));
    ShowWindow(window, SW_SHOW);
    EXPECT_EQ(SendMessageW(window, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(WindowHidden, 1);
    // Closing again keeps it hidden.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WindowHidden, 1);

    // The button messages come before what they mean: acting on them as well would make
    // one click two actions. Nor does another icon's event count.
    for (UINT ignored : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
                         WM_RBUTTONUP, WM_MOUSEMOVE}) {
        EXPECT_EQ(Tray(ignored), 0);
        EXPECT_FALSE(IsWindowVisible(window)) << ignored;
    }
    Tray(NIN_SELECT, {}, TrayIconId + 1);
    EXPECT_FALSE(IsWindowVisible(window));

    // A click (NIN_SELECT) or Enter/Space on the icon (NIN_KEYSELECT) toggles.
    for (UINT select : {NIN_SELECT, NIN_KEYSELECT}) {
        SCOPED_TRACE(testing::Message() << "event " << select);
        Tray(select);
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_FALSE(IsIconic(window));
        EXPECT_EQ(GetForegroundWindow(), window);
        EXPECT_EQ(WindowHidden, 0);
        Tray(select);
        EXPECT_FALSE(IsWindowVisible(window));
        EXPECT_EQ(WindowHidden, 1);
    }

    // Shown by other means (a second start, another program): the flag follows the
    // window, and the next click hides it.
    ShowWindow(window, SW_SHOW);
    ShowWindow(window, SW_RESTORE);
    EXPECT_EQ(WindowHidden, 0);
    Tray(NIN_SELECT);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(WindowHidden, 1);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(WindowHidden, 0);
}

// Another program's window, hidden, at the front end's size.
HWND OtherWindow() {
    WNDCLASSW otherClass = {};
    otherClass.lpfnWndProc = DefWindowProcW;
    otherClass.hInstance = GetModuleHandleW(nullptr);
    otherClass.lpszClassName = L"QuorvexShellOther";
    RegisterClassW(&otherClass);
    return CreateWindowExW(0, L"QuorvexShellOther", L"other", WS_OVERLAPPEDWINDOW, 100, 100, 400,
                           640, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

TEST_F(Shell, AClickBringsACoveredOrMinimisedWindowForward) {
    HWND cover = OtherWindow();
    ASSERT_TRUE(cover);
    struct Case {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"covered by another window",
         [&] {
             ShowWindow(window, SW_SHOW);
             ShowWindow(cover, SW_SHOW);
             SetForegroundWindow(cover);
         }},
        {"minimised", [&] { ShowWindow(window, SW_MINIMIZE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        // Long enough after the window lost the activation that no click took it.
        Sleep(1100);
        Tray(NIN_SELECT);
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_FALSE(IsIconic(window));
        EXPECT_EQ(GetForegroundWindow(), window);
        // In front now: the next click hides it.
        Tray(NIN_SELECT);
        EXPECT_FALSE(IsWindowVisible(window));
    }
    DestroyWindow(cover);
}

// Under Wine the X server's late answer to a window shown again can hand the foreground
// to nobody after the window had it: the window takes it back for a moment, but not from
// another window that takes it.
TEST_F(Shell, AWindowBroughtForwardTakesTheForegroundBackFromNobody) {
    HWND other = OtherWindow();
    ASSERT_TRUE(other);
    const auto inFront = [&] { return GetForegroundWindow() == window; };
    Tray(NIN_SELECT);
    ASSERT_TRUE(IsWindowVisible(window));
    ASSERT_TRUE(PumpUntil(inFront, 2000));
    SetForegroundWindow(GetDesktopWindow());
    ASSERT_NE(GetForegroundWindow(), window) << "this desktop cannot take the foreground";
    EXPECT_TRUE(PumpUntil(inFront, 1000)) << "the foreground stayed with nobody";

    Tray(NIN_SELECT);
    ASSERT_FALSE(IsWindowVisible(window));
    Tray(NIN_SELECT);
    ASSERT_TRUE(PumpUntil(inFront, 2000));
    ShowWindow(other, SW_SHOW);
    SetForegroundWindow(other);
    ASSERT_EQ(GetForegroundWindow(), other);
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(GetForegroundWindow(), other) << "the window took the foreground from another";
    DestroyWindow(other);
}

// A shell whose tray refuses NIM_SETVERSION keeps the icon at version 0, where lParam is
// the mouse message itself.
class ShellAtVersionZero : public Shell {
  protected:
    bool AddsIcon() override {
        RefuseVersion = true;
        return true;
    }
};

TEST_F(ShellAtVersionZero, TheMouseMessagesAct) {
    ASSERT_EQ(TrayIconVersion(), 0u);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    for (LPARAM ignored : {LPARAM(WM_LBUTTONDOWN), LPARAM(WM_LBUTTONDBLCLK), LPARAM(WM_RBUTTONUP),
                           LPARAM(NIN_SELECT), MAKELPARAM(NIN_SELECT, TrayIconId),
                           // The whole lParam: a mouse message with high bits set is no click.
                           (LPARAM(1) << 32) | WM_LBUTTONUP}) {
        SendMessageW(window, TrayCallbackMessage, 0, ignored);
        EXPECT_TRUE(IsWindowVisible(window)) << ignored;
    }
    SendMessageW(window, TrayCallbackMessage, 0, WM_LBUTTONUP);
    EXPECT_FALSE(IsWindowVisible(window));
    SendMessageW(window, TrayCallbackMessage, 0, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(window));
    for (LPARAM menu : {WM_RBUTTONDOWN, WM_CONTEXTMENU}) {
        ReadNextTrayMenu();
        SendMessageW(window, TrayCallbackMessage, 0, menu);
        EXPECT_EQ(LastTrayMenu.items.size(), 1u) << menu;
    }
}

// The icon against a shell that refuses it for a while, as at sign-in before Explorer's
// tray is up, and a balloon that falls in the user's quiet time.
TEST_F(Shell, TheIconIsAddedOnceTheShellTakesItAndTheBalloonFollows) {
    RemoveTrayIcon(); // the fixture's
    ShellCalls.clear();
    RefusedAdds = 2;
    AddTrayIcon(window);
    EXPECT_EQ(CallsOf(NIM_ADD), 0);
    // Due while there is no icon: kept.
    ShowTrayOutcome(TunnelOpened);
    EXPECT_EQ(CallsOf(NIM_MODIFY, NIF_INFO), 0);
    ASSERT_TRUE(
        PumpUntil([] { return CallsOf(NIM_MODIFY, NIF_INFO) > 0; }, 3 * TrayAddRetryMs + 2000))
        << "no balloon after the shell took the icon; adds refused: " << 2 - RefusedAdds;
    // The third add, on the retry timer; then version 4, then the kept balloon.
    std::vector<DWORD> order;
    for (const ShellCall& call : ShellCalls)
        if (!call.refused && call.message != NIM_MODIFY)
            order.push_back(call.message);
        else if (!call.refused && (call.flags & NIF_INFO))
            order.push_back(NIM_MODIFY);
    EXPECT_EQ(order, (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION, NIM_MODIFY}));
    for (const ShellCall& call : ShellCalls) {
        if (call.message == NIM_ADD) {
            EXPECT_EQ(call.flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
        } else if (call.message == NIM_SETVERSION && !call.refused) {
            EXPECT_EQ(call.version, static_cast<UINT>(NOTIFYICON_VERSION_4));
        }
    }
    EXPECT_EQ(ShellCalls.back().info, SelectText(TextConnected));
    EXPECT_EQ(ShellCalls.back().tip, L"Quorvex");

    // The shell has lost the icon without a word: the refused modification adds it again,
    // and the balloon goes with it.
    ShellCalls.clear();
    RefusedModifies = 1;
    ShowTrayOutcome(TunnelClosed);
    EXPECT_EQ(CallsOf(NIM_MODIFY, NIF_INFO), 1);
    EXPECT_EQ(ShellCalls.back().info, SelectText(TextDisconnected));
    EXPECT_EQ(CallsOf(NIM_SETVERSION), 1);
}

TEST_F(Shell, ABalloonWaitsWhileTheUserTakesNoNotifications) {
    // Quiet time (the first hour after a first sign-in), and the states in which Windows
    // shows no notification: a full-screen program, a presentation, Direct3D full screen, a
    // Store app, a locked screen.
    for (QUERY_USER_NOTIFICATION_STATE state :
         {QUNS_QUIET_TIME, QUNS_BUSY, QUNS_PRESENTATION_MODE, QUNS_RUNNING_D3D_FULL_SCREEN,
          QUNS_APP, QUNS_NOT_PRESENT}) {
        SCOPED_TRACE(testing::Message() << "state " << state);
        TestState = state;
        ShellCalls.clear();
        ShowTrayOutcome(NoServiceAnswer);
        EXPECT_EQ(CallsOf(NIM_MODIFY, NIF_INFO), 0);
    }
    // The state allows again: the balloon comes at the next look, with the tip unchanged.
    TestState = QUNS_ACCEPTS_NOTIFICATIONS;
    ASSERT_TRUE(
        PumpUntil([] { return CallsOf(NIM_MODIFY, NIF_INFO) > 0; }, BalloonWaitPollMs + 2000));
    EXPECT_EQ(CallsOf(NIM_MODIFY, NIF_INFO), 1);
    EXPECT_EQ(ShellCalls.back().info, SelectText(TextServiceNotLoaded));
    EXPECT_EQ(ShellCalls.back().tip, L"Quorvex");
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
        {"tray click shows", send(TrayCallbackMessage, 0, MAKELPARAM(NIN_SELECT, TrayIconId)),
         shown},
        {"tray click hides", send(TrayCallbackMessage, 0, MAKELPARAM(NIN_SELECT, TrayIconId)),
         hidden},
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
    Tray(NIN_SELECT);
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
