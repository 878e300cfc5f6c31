// The browser's lifetime and failures, each test with an environment of its own: a browser
// that is missing or fails, a dropped connection, idle spells, and a killed host.
#include "support.h"
#include "web_view.h"

#include <WebView2.h>
#include <callback.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using FailureKinds = std::vector<COREWEBVIEW2_PROCESS_FAILED_KIND>;

// Records the kinds of every ProcessFailed the view raises, in order.
std::shared_ptr<FailureKinds> RecordFailures(ICoreWebView2* webview) {
    auto kinds = std::make_shared<FailureKinds>();
    auto* handler = Callback<ICoreWebView2ProcessFailedEventHandler>(
        [kinds](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            kinds->push_back(kind);
            return S_OK;
        });
    EventRegistrationToken token{};
    const HRESULT added = webview->add_ProcessFailed(handler, &token);
    handler->Release();
    EXPECT_EQ(S_OK, added) << "add_ProcessFailed";
    return kinds;
}

TEST(EngineLifetime, MissingOrFailingBrowserGivesFailureAndNoEnvironment) {
    for (const wchar_t* browser : {L"/nonexistent/chromium", L"/bin/false"}) {
        SetEnvironmentVariableW(L"QUORVEX_BROWSER", browser);
        // CreateEnvironment waits up to 60 s for the handler (a watchdog; bench/engine times
        // how soon the failure comes).
        EnvironmentResult created = CreateEnvironment(FreshFolder(L"engine-fail"));
        SetEnvironmentVariableW(L"QUORVEX_BROWSER", nullptr);
        EXPECT_EQ(1, created.calls) << browser << ": the handler was not called once within 60 s";
        EXPECT_TRUE(FAILED(created.error)) << browser;
        EXPECT_EQ(nullptr, created.environment) << browser;
    }
}

TEST(EngineLifetime, DroppedConnectionFailsLaterCallsAndReleaseEndsTheBrowser) {
    EnvironmentResult created = CreateEnvironment(FreshFolder(L"engine-drop"));
    ASSERT_EQ(S_OK, created.error);
    View view;
    ASSERT_TRUE(CreateView(created.environment, view));
    UINT32 pid = 0;
    view.webview->get_BrowserProcessId(&pid);
    ASSERT_NE(0u, pid);
    EXPECT_EQ(L"2", view.Value(L"1 + 1"));

    auto kinds = RecordFailures(view.webview);

    KillUnixProcess(pid);
    ASSERT_TRUE(PumpUntil([&] { return !kinds->empty(); }, 15000)) << "no ProcessFailed";
    EXPECT_EQ(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, kinds->front());
    // From then on calls fail at once and call no handler.
    auto calls = std::make_shared<int>(0);
    auto* script =
        Callback<ICoreWebView2ExecuteScriptCompletedHandler>([calls](HRESULT, LPCWSTR) -> HRESULT {
            ++*calls;
            return S_OK;
        });
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), view.webview->ExecuteScript(L"1", script));
    script->Release();
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), view.webview->Reload());
    // New controllers fail too, through their handler.
    auto failed = std::make_shared<HRESULT>(E_PENDING);
    auto* handler = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [failed](HRESULT error, ICoreWebView2Controller* controller) -> HRESULT {
            *failed = controller ? S_OK : error;
            return S_OK;
        });
    created.environment->CreateCoreWebView2Controller(view.host, handler);
    handler->Release();
    EXPECT_TRUE(PumpUntil([&] { return *failed != E_PENDING; }, 10000));
    EXPECT_TRUE(FAILED(*failed));
    // That answer came after any the script would have had.
    EXPECT_EQ(0, *calls);
    EXPECT_EQ(1u, kinds->size());
    EXPECT_TRUE(PumpUntil([&] { return !ProcessGroupAlive(pid); }, 10000));
    created.environment->Release();

    // A healthy browser ends when its controller is closed and the environment released,
    // even with a popup of the engine still open.
    created = CreateEnvironment(FreshFolder(L"engine-release"));
    ASSERT_EQ(S_OK, created.error);
    {
        PageServer server;
        server.Add("/", "<p>main</p>");
        server.Add("/popup", "<p>popup</p>");
        View second;
        ASSERT_TRUE(CreateView(created.environment, second));
        second.webview->get_BrowserProcessId(&pid);
        ASSERT_TRUE(ProcessGroupAlive(pid));
        ASSERT_TRUE(second.Load(server.Url("/")));
        second.Run(L"window.open('/popup'); 0");
        EXPECT_TRUE(
            PumpUntil([] { return FindOwnWindow(L"QuorvexEnginePopup") != nullptr; }, 10000));
    }
    created.environment->Release();
    EXPECT_TRUE(PumpUntil([&] { return !ProcessGroupAlive(pid); }, 10000));
}

// A browser that ends while a controller is made ends that request with a failure: no hang,
// no controller.
TEST(EngineLifetime, ABrowserKilledWhileAControllerIsMadeFailsTheRequest) {
    EnvironmentResult created = CreateEnvironment(FreshFolder(L"engine-kill-create"));
    ASSERT_EQ(S_OK, created.error);
    View first;
    ASSERT_TRUE(CreateView(created.environment, first));
    UINT32 pid = 0;
    first.webview->get_BrowserProcessId(&pid);
    ASSERT_NE(0u, pid);

    struct Outcome {
        int calls = 0;
        HRESULT error = E_PENDING;
        bool controller = false;
    };
    auto outcome = std::make_shared<Outcome>();
    auto* handler = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [outcome](HRESULT error, ICoreWebView2Controller* controller) -> HRESULT {
            ++outcome->calls;
            outcome->error = error;
            outcome->controller = controller != nullptr;
            if (controller)
                controller->Close();
            return S_OK;
        });
    ASSERT_EQ(S_OK, created.environment->CreateCoreWebView2Controller(first.host, handler));
    handler->Release();
    // Killed before this thread has taken a single answer: the request is still under way.
    KillUnixProcess(pid);
    ASSERT_TRUE(PumpUntil([&] { return outcome->calls > 0; }, 30000)) << "the request never ended";
    // A request made after it fails through its own handler: by then a second answer to the
    // first would have come.
    auto after = std::make_shared<bool>(false);
    auto* next = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [after](HRESULT, ICoreWebView2Controller* controller) -> HRESULT {
            if (controller)
                controller->Close();
            *after = true;
            return S_OK;
        });
    EXPECT_EQ(S_OK, created.environment->CreateCoreWebView2Controller(first.host, next));
    next->Release();
    EXPECT_TRUE(PumpUntil([&] { return *after; }, 10000)) << "the later request never ended";
    EXPECT_EQ(1, outcome->calls);
    EXPECT_TRUE(FAILED(outcome->error)) << std::hex << outcome->error;
    EXPECT_FALSE(outcome->controller);
    created.environment->Release();
}

// The Linux helper killed outright takes its browser with it: the web view hears that the
// browser exited, and no browser is left to hold the profile against the next one.
TEST(EngineLifetime, AKilledHelperLeavesNoBrowser) {
    std::wstring folder = FreshFolder(L"engine-helper");
    EnvironmentResult created = CreateEnvironment(folder);
    ASSERT_EQ(S_OK, created.error);
    UINT32 pid = 0;
    {
        View view;
        ASSERT_TRUE(CreateView(created.environment, view));
        view.webview->get_BrowserProcessId(&pid);
        ASSERT_NE(0u, pid);
        DWORD helper = UnixParent(pid);
        ASSERT_GT(helper, 1u) << "the browser has no helper";
        auto kinds = RecordFailures(view.webview);
        auto exited = [&] {
            for (auto kind : *kinds)
                if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
                    return true;
            return false;
        };

        KillUnixProcess(helper);
        EXPECT_TRUE(PumpUntil(exited, 15000)) << "no ProcessFailed";
        // Only the browser itself is looked at: its renderers follow it on their own.
        EXPECT_TRUE(PumpUntil([&] { return UnixParent(pid) == 0; }, 15000))
            << "the browser outlived its helper";
    }
    created.environment->Release();
    // The profile is free again.
    created = CreateEnvironment(folder);
    ASSERT_EQ(S_OK, created.error);
    View again;
    EXPECT_TRUE(CreateView(created.environment, again));
    created.environment->Release();
}

// A renderer that stops answering is reported while it hangs, one that exits once; a new
// environment on the folder of a browser killed outright starts.
TEST(EngineLifetime, RendererFailuresAreRaisedAndAKilledBrowsersFolderStartsAgain) {
    std::wstring folder = FreshFolder(L"engine-renderer");
    EnvironmentResult created = CreateEnvironment(folder);
    ASSERT_EQ(S_OK, created.error);
    PageServer server;
    server.Add("/", "<p>main</p>");
    UINT32 pid = 0;
    {
        View view;
        ASSERT_TRUE(CreateView(created.environment, view));
        ASSERT_TRUE(view.Load(server.Url("/")));
        view.webview->get_BrowserProcessId(&pid);
        auto kinds = RecordFailures(view.webview);

        std::vector<DWORD> renderers = RenderersInGroup(pid);
        ASSERT_FALSE(renderers.empty()) << "no renderer in the browser's process group";
        for (DWORD renderer : renderers)
            SignalUnixProcess(renderer, L"STOP");
        bool hung = PumpUntil([&] { return !kinds->empty(); }, 20000);
        const ULONGLONG first = GetTickCount64();
        // As WebView2 does, the hang is reported again while it lasts, every 15 s.
        bool again = hung && PumpUntil([&] { return kinds->size() >= 2; }, 25000);
        const ULONGLONG gap = GetTickCount64() - first;
        for (DWORD renderer : renderers)
            SignalUnixProcess(renderer, L"CONT");
        ASSERT_TRUE(hung) << "a stopped renderer was not reported";
        EXPECT_TRUE(again) << "a renderer still stopped was not reported again within 25 s";
        EXPECT_GE(gap, 10000u) << "reported again too soon";
        EXPECT_EQ(std::vector<COREWEBVIEW2_PROCESS_FAILED_KIND>(
                      2, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE),
                  *kinds);
        EXPECT_EQ(L"2", view.Value(L"1 + 1"));

        kinds->clear();
        for (DWORD renderer : RenderersInGroup(pid))
            KillUnixProcess(renderer);
        ASSERT_TRUE(PumpUntil([&] { return !kinds->empty(); }, 15000)) << "no ProcessFailed";
        EXPECT_EQ(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, kinds->front());
        ASSERT_EQ(S_OK, view.webview->Reload());
        EXPECT_TRUE(PumpUntil(
            [&] { return view.Value(L"document.body.textContent") == L"\"main\""; }, 20000))
            << "the reloaded page";
        EXPECT_EQ(1u, kinds->size());

        KillUnixProcess(pid);
        EXPECT_TRUE(PumpUntil([&] { return kinds->size() == 2; }, 15000));
    }
    created.environment->Release();
    EXPECT_TRUE(PumpUntil([&] { return !ProcessGroupAlive(pid); }, 10000));
    // The killed browser's profile lock is left behind; the next browser starts anyway.
    created = CreateEnvironment(folder);
    ASSERT_EQ(S_OK, created.error);
    View again;
    ASSERT_TRUE(CreateView(created.environment, again));
    EXPECT_TRUE(again.Load(server.Url("/")));
    created.environment->Release();
}

// The engine's writer and window-agent threads end when idle and start again on demand.
TEST(EngineLifetime, AfterIdleSpellsScriptsMovesAndTheEndStillReachTheBrowser) {
    EnvironmentResult created = CreateEnvironment(FreshFolder(L"engine-idle"));
    ASSERT_EQ(S_OK, created.error);
    UINT32 pid = 0;
    {
        View view;
        ASSERT_TRUE(CreateView(created.environment, view));
        view.webview->get_BrowserProcessId(&pid);
        ASSERT_NE(0u, pid);
        // Longer than the threads wait for more work.
        PumpFor(2500);
        EXPECT_EQ(L"2", view.Value(L"1 + 1"));
        RECT smaller = {0, 0, 300, 200};
        view.controller->put_Bounds(smaller);
        EXPECT_TRUE(PumpUntil([&] { return view.Value(L"innerWidth") == L"300"; }, 10000));
        PumpFor(2500);
        EXPECT_EQ(L"[3,4]", view.Value(L"[3, 4]"));
        PumpFor(2500);
    }
    // Ending after an idle spell: the pipe is closed though no writer runs.
    created.environment->Release();
    EXPECT_TRUE(PumpUntil([&] { return !ProcessGroupAlive(pid); }, 10000));
}

TEST(EngineLifetime, NoBrowserRemainsAfterTheHostIsKilled) {
    std::wstring folder = FreshFolder(L"engine-kill");
    std::wstring pid_file = folder + L"browser-pid.txt";
    DeleteFileW(pid_file.c_str());
    // The host is a GUI program without a console, as the front end is: Wine starts the Unix
    // children of such a program differently from those of a console program.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring host = self;
    host = host.substr(0, host.find_last_of(L"\\/") + 1) + L"engine_test_host.exe";
    // No trailing backslash before a closing quote: it would escape it.
    std::wstring command =
        L"\"" + host + L"\" \"" + folder.substr(0, folder.size() - 1) + L"\" \"" + pid_file + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(host.c_str(), &command[0], nullptr, nullptr, FALSE, DETACHED_PROCESS,
                               nullptr, nullptr, &startup, &child));
    DWORD pid = 0;
    PumpUntil(
        [&] {
            HANDLE file =
                CreateFileW(pid_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return false;
            char text[32] = {};
            DWORD got = 0;
            ReadFile(file, text, sizeof text - 1, &got, nullptr);
            CloseHandle(file);
            pid = static_cast<DWORD>(atol(text));
            return pid != 0;
        },
        60000);
    EXPECT_NE(0u, pid);
    EXPECT_TRUE(pid && ProcessGroupAlive(pid));
    TerminateProcess(child.hProcess, 9);
    WaitForSingleObject(child.hProcess, 10000);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    EXPECT_TRUE(PumpUntil([&] { return !pid || !ProcessGroupAlive(pid); }, 15000));
}

} // namespace
