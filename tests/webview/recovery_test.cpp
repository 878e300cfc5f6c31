// The front end's answers to a browser that fails, refuses or never comes, in-process with a
// fake browser: the real WndProc, bring-up, recovery and tray menu on a real window.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../shell/menu_reader.h"
#include "fake_browser.h"
#include "shell/tray_menu.h"
#include "shell/window.h"
#include "texts/texts.h"
#include "webview/browser_update.h"
#include "webview/process_failure.h"
#include "webview/runtime_notice.h"
#include "webview/webview_host.h"

namespace {

using fake::Controllers;
using fake::EnvironmentRequests;

constexpr auto BrowserExited = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
constexpr auto RendererExited = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
constexpr auto RendererHung = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;

ULONGLONG Now = 1000000;
// Fixed steps, not ones derived from the program's own constants: failures 15 s apart are
// within a minute, 61 s apart they are not.
constexpr ULONGLONG Within = 15000;
constexpr ULONGLONG Beyond = 61000;
ULONGLONG WINAPI FakeClock() {
    return Now;
}

// The main window's procedure, except that destroying the test's window is no exit.
LRESULT CALLBACK TestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY)
        return 0;
    return WndProc(window, message, wParam, lParam);
}

// Runs the message loop and the fake browser's pending work until `done` or the time is up.
template <typename Done> bool PumpUntil(Done done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        fake::RunLater();
        if (done())
            return true;
        if (GetTickCount() - start > timeoutMs)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
}
void PumpFor(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}

std::wstring NoticeText() {
    HWND notice = RuntimeNoticeWindow();
    if (!notice)
        return L"";
    wchar_t text[512] = {};
    GetWindowTextW(notice, text, 512);
    return text;
}

const std::vector<MenuItem> ExitAlone = {{ExitCommandId, L"Exit"}};
const std::vector<MenuItem> AfterGivingUp = {{ShowPageAgainCommandId, L"Show the page again"},
                                             {ExitCommandId, L"Exit"}};

class Recovery : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = TestProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"QuorvexRecoveryTest";
        RegisterClassExW(&windowClass);
        CreateWebViewEnvironment = fake::CreateEnvironment;
        FailureClock = FakeClock;
    }
    void SetUp() override {
        window = CreateWindowExW(0, L"QuorvexRecoveryTest", L"Quorvex", WS_SYSMENU, 50, 50, 400,
                                 640, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_TRUE(window);
        ShowWindow(window, SW_SHOW);
        MainWindow = window;
        UiLanguage = 1033;
        CloseWebView();
        Controllers.clear();
        EnvironmentRequests.clear();
        fake::NextEnvironments = fake::Environments::Work;
        fake::EndingEnvironments = fake::EndingControllers = 0;
        fake::MadeEnvironments.clear();
        // Failures of earlier tests are long past.
        Now += Beyond;
    }
    void TearDown() override {
        CloseWebView();
        PumpFor(50);
        DestroyWindow(window);
    }
    // Brings the fake browser up and waits for its page.
    void BringUp() {
        StartWebView(window);
        ASSERT_TRUE(PumpUntil([] { return bool(MainWebView); }, 5000));
    }
    fake::WebView& View(size_t index) { return *Controllers.at(index)->view.Get(); }
    fake::WebView& CurrentView() { return View(Controllers.size() - 1); }
    // The renderer reported unresponsive every 15 s, `reports` times, as WebView2 does.
    void Hang(int reports) {
        for (int i = 0; i < reports; ++i) {
            if (i)
                Now += Within;
            CurrentView().Fail(RendererHung);
        }
    }
    // Right-clicks the tray icon; returns the items of the menu that opened (none: empty).
    std::vector<MenuItem> RightClick(DWORD waitMs = 5000) {
        ReadNextTrayMenu();
        SendMessageW(window, TrayCallbackMessage, 0, WM_RBUTTONDOWN);
        PumpUntil([] { return LastTrayMenu.seen; }, waitMs);
        return LastTrayMenu.items;
    }
    HWND window = nullptr;
};

TEST_F(Recovery, ABrowserThatExitedIsBroughtUpAgainWithTheSameSettings) {
    BringUp();
    ASSERT_EQ(Controllers.size(), 1u);
    fake::WebView& first = View(0);
    EXPECT_EQ(first.calls.front(), L"Navigate " + std::wstring(ServicePageAddress));

    first.Fail(BrowserExited);
    EXPECT_TRUE(Controllers[0]->closed) << "the old controller was not closed";
    ASSERT_TRUE(PumpUntil([] { return Controllers.size() == 2 && MainWebView; }, 5000));
    ASSERT_EQ(EnvironmentRequests.size(), 2u);
    EXPECT_EQ(EnvironmentRequests[1].userDataFolder, EnvironmentRequests[0].userDataFolder);
    EXPECT_FALSE(EnvironmentRequests[1].browserFolder);
    EXPECT_FALSE(EnvironmentRequests[1].options);
    EXPECT_EQ(MainWebView.Get(), static_cast<ICoreWebView2*>(&View(1)));
    EXPECT_EQ(View(1).calls,
              (std::vector<std::wstring>{L"Navigate " + std::wstring(ServicePageAddress)}));
    RECT client;
    GetClientRect(window, &client);
    EXPECT_TRUE(EqualRect(&client, &Controllers[1]->bounds));

    // The closed view has nothing more to say to the window.
    first.closed = false;
    first.Fail(RendererExited);
    PumpFor(50);
    EXPECT_EQ(Controllers.size(), 2u);
    EXPECT_EQ(View(1).Count(L"Reload"), 0);
    EXPECT_EQ(first.Count(L"Reload"), 0);
    EXPECT_FALSE(RuntimeNoticeWindow());
}

TEST_F(Recovery, ARendererThatExitedOrHungIsReloaded) {
    BringUp();
    Now += Beyond;
    CurrentView().Fail(RendererExited);
    EXPECT_EQ(CurrentView().Count(L"Reload"), 1);
    // A hang is waited out for 30 s from its first report: the third report, 15 s apart.
    Now += Beyond;
    Hang(2);
    EXPECT_EQ(CurrentView().Count(L"Reload"), 1) << "reloaded before the hang lasted 30 s";
    Now += 11000; // 26 s: well short of 30
    CurrentView().Fail(RendererHung);
    EXPECT_EQ(CurrentView().Count(L"Reload"), 1) << "reloaded 26 s into the hang";
    // The third report at 15-s steps, seen half a second early (its first one was late).
    Now += 3500;
    CurrentView().Fail(RendererHung);
    EXPECT_EQ(CurrentView().Count(L"Reload"), 2) << "a hang of 30 s by the browser's clock";
    EXPECT_EQ(Controllers.size(), 1u) << "a renderer failure is no new browser";
    EXPECT_FALSE(Controllers[0]->closed);
    // Other processes are the browser's own business.
    CurrentView().Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
    CurrentView().Fail(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);
    EXPECT_EQ(CurrentView().Count(L"Reload"), 2);
}

TEST_F(Recovery, AHangIsOneFailureHoweverOftenItIsReported) {
    BringUp();
    // Reported at 0, 15 and 30 s: one failure, one reload. The reports after the reload are
    // of a new hang, which has not lasted 30 s.
    Hang(4);
    EXPECT_EQ(CurrentView().Count(L"Reload"), 1);
    // Two more failures within the minute: the third would end the attempts, the fourth
    // does if the hang counted more than once.
    Now += 1000;
    CurrentView().Fail(RendererExited);
    EXPECT_FALSE(RuntimeNoticeWindow()) << "the hang counted more than once";
    EXPECT_TRUE(MainWebView);
    Now += 1000;
    CurrentView().Fail(RendererExited);
    EXPECT_NE(RuntimeNoticeWindow(), nullptr) << "the third failure within a minute";
}

TEST_F(Recovery, AHangThatEndsByItselfIsNoFailure) {
    struct Case {
        const char* name;
        bool pageLoads; // else: no report for 21 s
    } cases[] = {{"the page loaded", true}, {"no further report", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        BringUp();
        Hang(2);
        if (c.pageLoads)
            CurrentView().Complete(COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
        Now += c.pageLoads ? 1000 : 21000;
        // A new hang from here: 15 s more make 30 s since the first report, but not since
        // this hang's.
        Hang(2);
        EXPECT_EQ(CurrentView().Count(L"Reload"), 0) << "a hang that ended was taken for one";
        // Two failures: no notice, so the ended hang counted nothing.
        for (int i = 0; i < 2; ++i) {
            Now += 1000;
            CurrentView().Fail(RendererExited);
        }
        EXPECT_FALSE(RuntimeNoticeWindow());
        EXPECT_EQ(CurrentView().Count(L"Reload"), 2);
        TearDown();
    }
}

TEST_F(Recovery, WhileTheServiceIsDownOnlyTheRetryLoadsThePage) {
    BringUp();
    fake::WebView& view = CurrentView();
    view.Complete(COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
    ASSERT_TRUE(PageRetryPending());
    view.Fail(RendererExited);
    EXPECT_EQ(view.Count(L"Reload"), 0) << "a second loop beside the service retry";
    const int navigations = view.Count(L"Navigate " + std::wstring(ServicePageAddress));
    ASSERT_TRUE(PumpUntil([&] { return !PageRetryPending(); }, 10000));
    EXPECT_EQ(view.Count(L"Navigate " + std::wstring(ServicePageAddress)), navigations + 1);

    // A browser that exits takes its retry with it; the new view loads the page itself.
    view.Complete(COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
    ASSERT_TRUE(PageRetryPending());
    Now += Beyond;
    view.Fail(BrowserExited);
    EXPECT_FALSE(PageRetryPending());
    ASSERT_TRUE(PumpUntil([] { return Controllers.size() == 2 && MainWebView; }, 5000));
    EXPECT_EQ(View(1).calls.size(), 1u);
}

TEST_F(Recovery, TheThirdFailureWithinAMinuteEndsInItsNoticeAndTheMenuBringsThePageBack) {
    struct Case {
        const char* name;
        std::vector<COREWEBVIEW2_PROCESS_FAILED_KIND> kinds;
        LANGID language;
        const wchar_t* notice;
    } cases[] = {
        {"three browser exits",
         {BrowserExited, BrowserExited, BrowserExited},
         1033,
         TextPageStoppedResponding.english},
        {"renderers and the browser",
         {RendererHung, RendererExited, BrowserExited},
         2052,
         TextPageStoppedResponding.chinese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        UiLanguage = c.language;
        BringUp();
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            Now += Within;
            ASSERT_TRUE(MainWebView) << "gave up after " << i << " failures";
            EXPECT_FALSE(RuntimeNoticeWindow());
            // A hang is a failure once it has lasted 30 s: reported at 0, 15 and 30 s.
            if (c.kinds[i] == RendererHung)
                Hang(3);
            else
                CurrentView().Fail(c.kinds[i]);
            PumpUntil([] { return MainWebView || RuntimeNoticeWindow(); }, 5000);
        }
        EXPECT_FALSE(MainWebView);
        EXPECT_FALSE(MainWebViewController);
        EXPECT_TRUE(Controllers.back()->closed);
        // Its own text, not the missing runtime's: the runtime is there.
        EXPECT_EQ(NoticeText(), c.notice);
        UiLanguage = 1033;
        ASSERT_EQ(RightClick(), AfterGivingUp);

        // The first item: a new environment, the page, and a fresh count.
        const size_t requests = EnvironmentRequests.size();
        SendMessageW(window, WM_COMMAND, ShowPageAgainCommandId, 0);
        ASSERT_TRUE(PumpUntil([] { return bool(MainWebView); }, 5000)) << "no page again";
        EXPECT_EQ(EnvironmentRequests.size(), requests + 1);
        EXPECT_FALSE(RuntimeNoticeWindow());
        EXPECT_EQ(CurrentView().calls.front(), L"Navigate " + std::wstring(ServicePageAddress));
        EXPECT_EQ(RightClick().size(), 2u);
        EXPECT_NE(RightClick().front().id, ShowPageAgainCommandId);
        Now += 1000;
        CurrentView().Fail(BrowserExited);
        ASSERT_TRUE(PumpUntil([] { return bool(MainWebView); }, 5000))
            << "the failures before the menu's item still counted";
        TearDown();
    }
}

TEST_F(Recovery, FailuresFurtherApartAreRecoveredFromEveryTime) {
    BringUp();
    for (int i = 0; i < 6; ++i) {
        // 31 s apart: never three within 60 s.
        Now += 31000;
        CurrentView().Fail(i % 2 ? RendererExited : BrowserExited);
        ASSERT_TRUE(PumpUntil([] { return bool(MainWebView); }, 5000)) << "failure " << i;
    }
    EXPECT_FALSE(RuntimeNoticeWindow());
}

TEST_F(Recovery, ABrowserThatEndsWhileItComesUpIsAFailureAndTriedAgain) {
    struct Case {
        const char* name;
        bool afterAnExit;
        int* ending;
    } cases[] = {
        {"the first environment", false, &fake::EndingEnvironments},
        {"the first controller", false, &fake::EndingControllers},
        {"the environment after an exit", true, &fake::EndingEnvironments},
        {"the controller after an exit", true, &fake::EndingControllers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.afterAnExit)
            BringUp();
        *c.ending = 1;
        if (c.afterAnExit)
            CurrentView().Fail(BrowserExited);
        else
            StartWebView(window);
        ASSERT_TRUE(PumpUntil([] { return bool(MainWebView); }, 5000)) << "not tried again";
        EXPECT_EQ(*c.ending, 0);
        EXPECT_EQ(EnvironmentRequests.size(), c.afterAnExit ? 3u : 2u);
        EXPECT_FALSE(RuntimeNoticeWindow()) << "taken for a missing runtime";
        // Counted as any failure: the third within the minute is the last.
        if (!c.afterAnExit) {
            CurrentView().Fail(BrowserExited);
            ASSERT_TRUE(PumpUntil([] { return bool(MainWebView); }, 5000));
        }
        CurrentView().Fail(BrowserExited);
        PumpFor(50);
        EXPECT_FALSE(MainWebView);
        EXPECT_NE(RuntimeNoticeWindow(), nullptr);
        TearDown();
    }
}

TEST_F(Recovery, BrowsersKilledWhileTheyComeUpReachTheBoundToo) {
    BringUp();
    // The exit, then the next browser ends before its environment, the one after that
    // before its controller.
    fake::EndingEnvironments = 1;
    fake::EndingControllers = 1;
    CurrentView().Fail(BrowserExited);
    ASSERT_TRUE(PumpUntil([] { return RuntimeNoticeWindow() != nullptr; }, 5000))
        << "no notice after " << EnvironmentRequests.size() << " environment requests";
    PumpFor(100);
    EXPECT_EQ(EnvironmentRequests.size(), 3u) << "a browser started after the third failure";
    EXPECT_EQ(Controllers.size(), 1u);
    EXPECT_FALSE(MainWebView);
    EXPECT_EQ(RightClick(), AfterGivingUp);
}

TEST_F(Recovery, NoEnvironmentShowsTheNoticeInTheInterfaceLanguage) {
    struct Case {
        fake::Environments how;
        LANGID language;
        const wchar_t* expected;
    } cases[] = {
        {fake::Environments::FailLater, 1033, TextWebViewRuntimeNeeded.english},
        {fake::Environments::FailAtOnce, 1033, TextWebViewRuntimeNeeded.english},
        {fake::Environments::FailLater, 2052, TextWebViewRuntimeNeeded.chinese},
        {fake::Environments::FailAtOnce, 2052, TextWebViewRuntimeNeeded.chinese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "language " << c.language << " at once "
                                        << (c.how == fake::Environments::FailAtOnce));
        SetUp();
        UiLanguage = c.language;
        fake::NextEnvironments = c.how;
        StartWebView(window);
        ASSERT_TRUE(PumpUntil([] { return RuntimeNoticeWindow() != nullptr; }, 5000));
        EXPECT_EQ(NoticeText(), c.expected);
        EXPECT_FALSE(MainWebView);
        // At once: one request, and nothing left to make another (no work pending, no
        // retry) once the notice is there.
        EXPECT_EQ(EnvironmentRequests.size(), 1u) << "the missing runtime was tried again";
        EXPECT_TRUE(fake::Later.empty());
        const auto items = RightClick();
        ASSERT_EQ(items.size(), 1u) << "a way back offered for a missing runtime";
        EXPECT_EQ(items[0].id, ExitCommandId);
        EXPECT_EQ(EnvironmentRequests.size(), 1u);
        // The notice follows the window's size.
        MoveWindow(window, 50, 50, 300, 500, TRUE);
        RECT client, notice;
        GetClientRect(window, &client);
        GetWindowRect(RuntimeNoticeWindow(), &notice);
        EXPECT_LT(notice.right - notice.left, client.right);
        EXPECT_GT(notice.right - notice.left, client.right / 2);
        TearDown();
    }
    EXPECT_STREQ(TextWebViewRuntimeNeeded.english,
                 L"Quorvex needs the Microsoft Edge WebView2 Runtime. Download it from "
                 L"https://go.microsoft.com/fwlink/p/?LinkId=2124703 and install it, then start "
                 L"Quorvex again.");
}

TEST_F(Recovery, AScriptThatIsRefusedOpensTheMenuWithExitAlone) {
    BringUp();
    CurrentView().script = fake::Script::Refuse;
    EXPECT_EQ(RightClick(), ExitAlone);
    // A browser that has gone refuses too.
    CurrentView().script = fake::Script::Answer;
    CurrentView().closed = true;
    EXPECT_EQ(RightClick(), ExitAlone);
    CurrentView().closed = false;
    CurrentView().answer = L"true";
    EXPECT_EQ(RightClick(),
              (std::vector<MenuItem>{{SwitchCommandId, L"Disconnect"}, {ExitCommandId, L"Exit"}}));
}

TEST_F(Recovery, AScriptWithoutAnswerOpensTheMenuWithExitAloneAfterASecond) {
    BringUp();
    fake::WebView& view = CurrentView();
    view.script = fake::Script::Silent;
    ReadNextTrayMenu();
    const DWORD start = GetTickCount();
    SendMessageW(window, TrayCallbackMessage, 0, WM_RBUTTONDOWN);
    // A second click while the page is asked opens no second menu and asks nothing more.
    SendMessageW(window, TrayCallbackMessage, 0, WM_CONTEXTMENU);
    EXPECT_EQ(view.Count(L"ExecuteScript"), 1);
    ASSERT_TRUE(PumpUntil([] { return LastTrayMenu.seen; }, 5000)) << "no menu without an answer";
    EXPECT_GE(GetTickCount() - start, MenuAnswerTimeoutMs - 50);
    EXPECT_EQ(LastTrayMenu.items, ExitAlone);

    // The answer that comes after the menu was shown opens nothing.
    ASSERT_TRUE(view.heldScript);
    ReadNextTrayMenu();
    view.heldScript->Invoke(S_OK, L"true");
    view.heldScript.Reset();
    PumpFor(300);
    EXPECT_FALSE(LastTrayMenu.seen) << "a late answer opened a menu";

    // And the next click asks again.
    view.script = fake::Script::Answer;
    EXPECT_EQ(RightClick().size(), 2u);
}

TEST_F(Recovery, ANewBrowserVersionIsTakenWhenTheWindowIsHiddenAndNoMenuWaits) {
    BringUp();
    ASSERT_EQ(fake::MadeEnvironments.size(), 1u);
    fake::MadeEnvironments[0]->AnnounceNewVersion();
    PumpFor(100);
    EXPECT_FALSE(Controllers[0]->closed) << "the page went under the user's eyes";

    // Hidden while a menu request waits for the page: not yet.
    CurrentView().script = fake::Script::Silent;
    ReadNextTrayMenu();
    SendMessageW(window, TrayCallbackMessage, 0, WM_RBUTTONDOWN);
    // The hide's WM_WINDOWPOSCHANGED comes within ShowWindow (which takes a while under Wine,
    // longer than the menu's second): looked at before the menu's timer can run.
    ShowWindow(window, SW_HIDE);
    EXPECT_FALSE(Controllers[0]->closed) << "the page went while the menu waited for it";
    // The menu (Exit alone, after its second) closes: now.
    ASSERT_TRUE(PumpUntil([] { return LastTrayMenu.seen; }, 5000));
    ASSERT_TRUE(PumpUntil([] { return Controllers[0]->closed; }, 5000))
        << "the old browser kept after the menu";
    EXPECT_FALSE(MainWebView);
    // A new environment once the old browser has had its time to end; not a failure.
    ASSERT_TRUE(
        PumpUntil([] { return Controllers.size() == 2 && MainWebView; }, BrowserExitWaitMs + 5000));
    EXPECT_EQ(EnvironmentRequests.size(), 2u);
    EXPECT_EQ(View(1).calls.front(), L"Navigate " + std::wstring(ServicePageAddress));
    EXPECT_FALSE(RuntimeNoticeWindow());
    for (int i = 0; i < 2; ++i) {
        Now += 1000;
        CurrentView().Fail(BrowserExited);
        ASSERT_TRUE(PumpUntil([] { return bool(MainWebView); }, 5000)) << "counted as a failure";
    }
    // The old environment's news is stale; the new one's is heard again.
    fake::MadeEnvironments[0]->AnnounceNewVersion();
    PumpFor(100);
    EXPECT_FALSE(Controllers.back()->closed);
}

TEST_F(Recovery, AHiddenPageIsSuspendedAfterTenSecondsAndResumedBeforeTheMenusScript) {
    BringUp();
    fake::WebView& view = CurrentView();
    fake::Controller& controller = *Controllers.back().Get();
    const DWORD hidden = GetTickCount();
    SendMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_FALSE(IsWindowVisible(window));
    ASSERT_TRUE(PumpUntil([&] { return view.Count(L"TrySuspend") > 0; }, 12000)) << "not suspended";
    EXPECT_GE(GetTickCount() - hidden, SuspendHiddenAfterMs - 50) << "suspended too soon";
    EXPECT_EQ(view.Count(L"TrySuspend"), 1);

    // The menu's question goes to a running page.
    view.calls.clear();
    EXPECT_EQ(RightClick().size(), 2u);
    ASSERT_GE(view.calls.size(), 2u);
    EXPECT_EQ(view.calls[0], L"Resume");
    EXPECT_EQ(view.calls[1], L"ExecuteScript");

    // Ten seconds after that the page would sleep again, but not while its view is visible.
    controller.visible = TRUE;
    PumpFor(10500);
    EXPECT_EQ(view.Count(L"TrySuspend"), 0) << "a visible view was suspended";
    controller.visible = FALSE;
}

} // namespace
