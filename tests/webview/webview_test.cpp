// The web view bring-up and the tray menu with the real browser engine and the
// stand-in service's page, in-process: the real WndProc on a real window.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../service/stand_in.h"
#include "../shell/menu_reader.h"
#include "shell/tray_menu.h"
#include "shell/window.h"
#include "texts/texts.h"
#include "webview/webview_host.h"

#include <callback.h>

namespace {

constexpr DWORD BringUpTimeoutMs = 90000;

HWND Window = nullptr;

// Runs the message loop until `done` holds or the time is up.
template <typename Done> bool PumpUntil(Done done, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

// The page's answer to a script, as JSON text ("" when none came).
std::wstring RunScript(const wchar_t* script) {
    bool done = false;
    std::wstring answer;
    auto* handler =
        Callback<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT, LPCWSTR json) -> HRESULT {
            answer = json ? json : L"";
            done = true;
            return S_OK;
        });
    MainWebView->ExecuteScript(script, handler);
    handler->Release();
    PumpUntil([&] { return done; }, 20000);
    return answer;
}

bool ScriptBecomes(const wchar_t* script, const wchar_t* expected, DWORD timeoutMs = 20000) {
    return PumpUntil([&] { return RunScript(script) == expected; }, timeoutMs);
}

// Right-clicks the tray icon and returns the menu that the page's answer built.
std::vector<MenuItem> TrayMenuItems(bool pickFirst = false) {
    ReadNextTrayMenu(pickFirst);
    SendMessageW(Window, TrayCallbackMessage, 0, WM_RBUTTONDOWN);
    PumpUntil([] { return LastTrayMenu.seen; }, 20000);
    PumpUntil([] { return false; }, 300); // let the chosen command arrive
    return LastTrayMenu.items;
}

class WebView : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = WndProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"QuorvexWebViewTest";
        RegisterClassExW(&windowClass);
        Window = CreateWindowExW(0, L"QuorvexWebViewTest", L"Quorvex", WS_SYSMENU, 50, 50, 400, 640,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        MainWindow = Window;
        UiLanguage = 1033;
        ShowWindow(Window, SW_SHOW);
        StartWebView(Window);
        // A size message before the browser exists leaves it alone.
        SendMessageW(Window, WM_SIZE, 0, 0);
        PumpUntil([] { return bool(MainWebView); }, BringUpTimeoutMs);
    }
    void SetUp() override {
        ASSERT_TRUE(MainWebViewController);
        ASSERT_TRUE(MainWebView);
        service.Reset();
        ASSERT_TRUE(ScriptBecomes(L"document.readyState", L"\"complete\""));
    }
    StandIn service;
};

TEST_F(WebView, ShowsTheServicePageWithTheHostScripts) {
    EXPECT_EQ(RunScript(L"location.href"), L"\"" + std::wstring(ServicePageAddress) + L"/\"");
    EXPECT_EQ(RunScript(L"document.getElementById('vpn_switch') !== null"), L"true");
    // The two document scripts ran in this document.
    EXPECT_EQ(RunScript(L"Object.isFrozen(Object)"), L"true");
    EXPECT_EQ(RunScript(L"typeof window.chrome.webview.postMessage"), L"\"function\"");
}

TEST_F(WebView, SettingsAreTheHostOnes) {
    ICoreWebView2Settings* settings = nullptr;
    ASSERT_EQ(MainWebView->get_Settings(&settings), S_OK);
    BOOL value = FALSE;
    struct Setting {
        HRESULT (STDMETHODCALLTYPE ICoreWebView2Settings::*get)(BOOL*);
        BOOL expected;
    } table[] = {
        {&ICoreWebView2Settings::get_IsScriptEnabled, TRUE},
        {&ICoreWebView2Settings::get_IsWebMessageEnabled, TRUE},
        {&ICoreWebView2Settings::get_AreDefaultScriptDialogsEnabled, FALSE},
        {&ICoreWebView2Settings::get_AreDefaultContextMenusEnabled, FALSE},
        {&ICoreWebView2Settings::get_AreDevToolsEnabled, FALSE},
        {&ICoreWebView2Settings::get_IsBuiltInErrorPageEnabled, FALSE},
        {&ICoreWebView2Settings::get_IsStatusBarEnabled, FALSE},
        {&ICoreWebView2Settings::get_IsZoomControlEnabled, FALSE},
        // Not written: the component's default stays.
        {&ICoreWebView2Settings::get_AreHostObjectsAllowed, TRUE},
    };
    for (const Setting& setting : table) {
        value = !setting.expected;
        (settings->*setting.get)(&value);
        EXPECT_EQ(value, setting.expected);
    }
    // The browser's keys and gestures and its form memory: all off.
    Microsoft::WRL::ComPtr<ICoreWebView2Settings6> later;
    ASSERT_EQ(settings->QueryInterface(IID_PPV_ARGS(&later)), S_OK);
    settings->Release();
    struct LaterSetting {
        HRESULT (STDMETHODCALLTYPE ICoreWebView2Settings6::*get)(BOOL*);
    } off[] = {{&ICoreWebView2Settings6::get_AreBrowserAcceleratorKeysEnabled},
               {&ICoreWebView2Settings6::get_IsPasswordAutosaveEnabled},
               {&ICoreWebView2Settings6::get_IsGeneralAutofillEnabled},
               {&ICoreWebView2Settings6::get_IsPinchZoomEnabled},
               {&ICoreWebView2Settings6::get_IsSwipeNavigationEnabled}};
    for (const LaterSetting& setting : off) {
        value = TRUE;
        (later.Get()->*setting.get)(&value);
        EXPECT_EQ(value, FALSE);
    }
}

TEST_F(WebView, OnlyTheServicesOriginIsShownAndNoWindowOpens) {
    std::vector<std::wstring> opened;
    static std::vector<std::wstring>* Opened;
    Opened = &opened;
    const OpenAddressFunction shell = OpenInUserBrowser;
    OpenInUserBrowser = [](LPCWSTR uri) { Opened->push_back(uri); };
    // Another origin, by the host or the page: cancelled, the page stays.
    MainWebView->Navigate(L"http://localhost:13001/");
    RunScript(L"location.href = 'http://127.0.0.2:13001/'");
    PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(RunScript(L"location.href"), L"\"" + std::wstring(ServicePageAddress) + L"/\"");
    // A new window: nothing opens; a web address goes to the user's browser, another
    // scheme's nowhere.
    RunScript(L"window.open('about:blank')");
    RunScript(L"(() => { const a = document.createElement('a'); a.href ="
              L" 'https://example.invalid/asked'; a.target = '_blank'; document.body.append(a);"
              L" a.click(); })()");
    PumpUntil([&] { return !opened.empty(); }, 5000);
    PumpUntil([] { return false; }, 1000);
    OpenInUserBrowser = shell;
    EXPECT_EQ(opened, std::vector<std::wstring>{L"https://example.invalid/asked"});
    EXPECT_EQ(RunScript(L"location.href"), L"\"" + std::wstring(ServicePageAddress) + L"/\"");
}

TEST_F(WebView, ViewFollowsTheClientArea) {
    for (SIZE size : {SIZE{400, 640}, SIZE{300, 500}, SIZE{400, 640}}) {
        MoveWindow(Window, 50, 50, size.cx, size.cy, TRUE);
        RECT client, bounds = {};
        GetClientRect(Window, &client);
        MainWebViewController->get_Bounds(&bounds);
        EXPECT_TRUE(EqualRect(&client, &bounds));
    }
}

TEST_F(WebView, ViewIsShownWhileTheWindowIsAndTakesTheKeyboardOnActivation) {
    const auto viewVisible = [] {
        BOOL visible = FALSE;
        MainWebViewController->get_IsVisible(&visible);
        return visible != FALSE;
    };
    struct Step {
        const char* what;
        void (*act)();
        bool visible;
    } steps[] = {
        {"closed", [] { SendMessageW(Window, WM_CLOSE, 0, 0); }, false},
        {"shown from the tray", [] { SendMessageW(Window, TrayCallbackMessage, 0, WM_LBUTTONUP); },
         true},
        {"minimised", [] { ShowWindow(Window, SW_MINIMIZE); }, false},
        {"restored", [] { ShowWindow(Window, SW_RESTORE); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        PumpUntil([] { return false; }, 200);
        EXPECT_EQ(viewVisible(), step.visible);
    }

    // Activated again after another window: the keyboard goes to the view's window, not
    // to ours as the default procedure would leave it.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 200, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(other);
    SetActiveWindow(other);
    PumpUntil([] { return false; }, 200);
    SetActiveWindow(Window);
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(GetActiveWindow(), Window);
    const HWND focus = GetFocus();
    EXPECT_TRUE(focus && IsChild(Window, focus)) << "the keyboard is with " << focus;
    DestroyWindow(other);
    EXPECT_EQ(RunScript(L"1 + 1"), L"2");
}

TEST_F(WebView, TrayMenuFollowsThePageSwitch) {
    const std::vector<MenuItem> connect = {{SwitchCommandId, L"Connect"}, {ExitCommandId, L"Exit"}};
    const std::vector<MenuItem> disconnect = {{SwitchCommandId, L"Disconnect"},
                                              {ExitCommandId, L"Exit"}};
    EXPECT_EQ(TrayMenuItems(), connect);

    // Connect: the page's own switch opens the tunnel through the service.
    EXPECT_EQ(TrayMenuItems(true), connect);
    EXPECT_TRUE(PumpUntil([&] { return service.State()["tunnel"] == 1; }, 20000));
    EXPECT_TRUE(ScriptBecomes(L"document.getElementById('vpn_switch').checked", L"true"));
    EXPECT_EQ(TrayMenuItems(), disconnect);

    UiLanguage = 2052;
    EXPECT_EQ(TrayMenuItems(true),
              (std::vector<MenuItem>{{SwitchCommandId, L"\u65ad\u5f00\u8fde\u63a5"},
                                     {ExitCommandId, L"\u9000\u51fa"}}));
    UiLanguage = 1033;
    EXPECT_TRUE(PumpUntil([&] { return service.State()["tunnel"] == 0; }, 20000));
    EXPECT_TRUE(ScriptBecomes(L"document.getElementById('vpn_switch').checked", L"false"));
}

TEST_F(WebView, PageWithoutTheSwitchLeavesExitAlone) {
    // A page of the service's own without the switch.
    MainWebView->Navigate((std::wstring(ServicePageAddress) + L"/no-switch-here").c_str());
    ASSERT_TRUE(ScriptBecomes(L"location.pathname", L"\"/no-switch-here\""));
    EXPECT_EQ(TrayMenuItems(), (std::vector<MenuItem>{{ExitCommandId, L"Exit"}}));
    // The switch command finds nothing to click and nothing breaks.
    SendMessageW(Window, WM_COMMAND, SwitchCommandId, 0);
    EXPECT_EQ(RunScript(L"1 + 1"), L"2");
    MainWebView->Navigate(ServicePageAddress);
    ASSERT_TRUE(ScriptBecomes(L"document.getElementById('vpn_switch') !== null", L"true"));
}

} // namespace
