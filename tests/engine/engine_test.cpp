// The engine against the real Chromium, through the WebView2 interfaces only, with pages
// of the tests' own served on loopback.
#include "support.h"
#include "web_view.h"

#include <WebView2.h>
#include <callback.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// Takes ownership of a string the interface allocated: copies it, frees it and returns the copy.
// Null gives an empty string, and CoTaskMemFree accepts null too. The pointer passed in must not
// be used afterwards.
std::wstring Take(LPWSTR text) {
    std::wstring out = text ? text : L"";
    CoTaskMemFree(text);
    return out;
}

// Starting a browser is shared by the suite: one page server, one environment and one host window
// serve all its tests, while each test gets a view of its own in view_. Since the server is shared
// too, each test adds its pages under paths no other test uses.
class Engine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new PageServer();
        EnvironmentResult created = CreateEnvironment(FreshFolder(L"engine-test"));
        // A failed assertion only leaves this function, and environment_ is then still null. SetUp
        // checks for that, so each test fails there before it could use the missing environment.
        ASSERT_EQ(S_OK, created.error);
        environment_ = created.environment;
        host_ = MakeHostWindow();
    }
    // By now the last test's fixture object, and its view_ with it, is gone. The environment is
    // released before the server is deleted, so the server outlives the pages that may still ask
    // it for something.
    static void TearDownTestSuite() {
        if (environment_)
            environment_->Release();
        environment_ = nullptr;
        delete server_;
    }
    void SetUp() override {
        ASSERT_NE(nullptr, environment_);
        ASSERT_TRUE(CreateView(environment_, view_, host_));
    }
    static PageServer* server_;
    static ICoreWebView2Environment* environment_;
    static HWND host_;
    View view_;
};
PageServer* Engine::server_ = nullptr;
ICoreWebView2Environment* Engine::environment_ = nullptr;
HWND Engine::host_ = nullptr;

TEST_F(Engine, ScriptResultsAreJson) {
    server_->Add("/values", "<input type=checkbox id=on checked><input type=checkbox id=off>");
    ASSERT_TRUE(view_.Load(server_->Url("/values")));
    // error stands only for success or failure: the loop compares SUCCEEDED of both sides, so a
    // row with E_FAIL accepts whatever failing code comes back. The JSON text is compared exactly.
    struct Case {
        const wchar_t* script;
        HRESULT error;
        const wchar_t* json;
    } cases[] = {
        {L"document.getElementById('on').checked;", S_OK, L"true"},
        {L"document.getElementById('off').checked;", S_OK, L"false"},
        {L"document.getElementById('missing');", S_OK, L"null"},
        {L"undefined", S_OK, L"null"},
        {L"document.getElementById('on').click();", S_OK, L"null"},
        {L"'say \"hi\"\\n'", S_OK, L"\"say \\\"hi\\\"\\n\""},
        {L"6 * 7", S_OK, L"42"},
        {L"({list: [1, 'two', null], nested: {ok: true}})", S_OK,
         L"{\"list\":[1,\"two\",null],\"nested\":{\"ok\":true}}"},
        {L"var declared = 5; declared + 1", S_OK, L"6"},
        {L"throw new Error('boom')", E_FAIL, L"null"},
        {L"this is not javascript", E_FAIL, L"null"},
    };
    // The rows run in order in one document, so a row sees what earlier ones left behind. The
    // first row must read the box before the click row turns it off.
    for (const auto& c : cases) {
        auto result = view_.Run(c.script);
        EXPECT_EQ(c.json, result.second) << c.script;
        EXPECT_EQ(SUCCEEDED(c.error), SUCCEEDED(result.first)) << c.script;
    }
    // The click above went through the page: the box is now off.
    EXPECT_EQ(L"false", view_.Value(L"document.getElementById('on').checked"));
}

TEST_F(Engine, DocumentScriptsRunFirstInOrderInEveryDocument) {
    server_->Add("/order", "<script>window.seenByPage = (window.order || []).join(',');</script>");
    server_->Add("/order2", "<script>window.seenByPage = (window.order || []).join(',');</script>");
    // Twelve, so that ordering by identifier text ("10" < "2") would show.
    view_.webview->AddScriptToExecuteOnDocumentCreated(L"Object.freeze(Object);", nullptr);
    // Each script pushes its own number, so the expected list is 0,1,2 and so on up to 11. The
    // page's inline script reads the list while the document loads, so a script that ran later
    // than that would be missing from it.
    std::wstring expected;
    for (int i = 0; i < 12; ++i) {
        std::wstring script =
            L"(window.order = window.order || []).push(" + std::to_wstring(i) + L");";
        view_.webview->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
        expected += (i ? L"," : L"") + std::to_wstring(i);
    }
    // Each document has a fresh window, so the list starts empty again. Scripts that ran only for
    // the first document would leave /order2 with an empty string. The quotes around the expected
    // list are there because Value returns JSON.
    for (const char* path : {"/order", "/order2"}) {
        ASSERT_TRUE(view_.Load(server_->Url(path)));
        EXPECT_EQ(L"\"" + expected + L"\"", view_.Value(L"window.seenByPage")) << path;
        EXPECT_EQ(L"true", view_.Value(L"Object.isFrozen(Object)"));
    }
}

TEST_F(Engine, WebMessagesReachTheHandler) {
    struct Message {
        std::wstring source, json, text;
        HRESULT text_result;
    };
    // Shared with the handler by value, because the view may keep the handler until the fixture is
    // destroyed, after this function's locals are gone. The other event tests do the same.
    auto messages = std::make_shared<std::vector<Message>>();
    EventRegistrationToken token{};
    auto* handler = Callback<ICoreWebView2WebMessageReceivedEventHandler>(
        [messages](ICoreWebView2* sender,
                   ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            EXPECT_NE(nullptr, sender);
            Message m;
            LPWSTR text = nullptr;
            args->get_Source(&text);
            m.source = Take(text);
            args->get_WebMessageAsJson(&text);
            m.json = Take(text);
            // Take has just freed the JSON string. If the next call fails without setting text,
            // the old pointer would be freed a second time.
            text = nullptr;
            m.text_result = args->TryGetWebMessageAsString(&text);
            m.text = Take(text);
            messages->push_back(m);
            return S_OK;
        });
    view_.webview->add_WebMessageReceived(handler, &token);
    // Gives up the reference Callback returned; the view holds its own for as long as the handler
    // is registered.
    handler->Release();
    // As the program does it: a document script that posts the document's URL.
    view_.webview->AddScriptToExecuteOnDocumentCreated(
        L"window.chrome.webview.addEventListener('message', event => alert(event.data));"
        L"window.chrome.webview.postMessage(window.document.URL);",
        nullptr);
    server_->Add(
        "/messages",
        "<script>window.chrome.webview.postMessage({kind: 'object', n: [1, 2]});</script>");
    std::string url = server_->Url("/messages");
    ASSERT_TRUE(view_.Load(url));
    // Two messages come from one load: the document script runs before the page's own script, so
    // the URL is at index 0 and the object at index 1.
    ASSERT_TRUE(PumpUntil([&] { return messages->size() >= 2; }, 10000));
    EXPECT_EQ(Widen(url), (*messages)[0].source);
    EXPECT_EQ(L"\"" + Widen(url) + L"\"", (*messages)[0].json);
    EXPECT_EQ(S_OK, (*messages)[0].text_result);
    EXPECT_EQ(Widen(url), (*messages)[0].text);
    EXPECT_EQ(L"{\"kind\":\"object\",\"n\":[1,2]}", (*messages)[1].json);
    // Any message has a JSON form, but only one that is a JavaScript string can be had as a
    // string. The object therefore fails here, though its JSON arrived above.
    EXPECT_TRUE(FAILED((*messages)[1].text_result));

    // Removed handlers hear nothing; with web messages off, later documents have no bridge.
    view_.webview->remove_WebMessageReceived(token);
    ICoreWebView2Settings* settings = nullptr;
    ASSERT_EQ(S_OK, view_.webview->get_Settings(&settings));
    settings->put_IsWebMessageEnabled(FALSE);
    settings->Release();
    EXPECT_EQ(L"\"object\"",
              view_.Value(L"typeof window.chrome.webview")); // this document keeps it
    server_->Add("/nobridge", "<p>plain</p>");
    ASSERT_TRUE(view_.Load(server_->Url("/nobridge")));
    EXPECT_EQ(L"\"undefined\"", view_.Value(L"typeof (window.chrome && window.chrome.webview)"));
    // Still the two from before. The document script is registered for /nobridge as well, but it
    // finds no bridge there to post through.
    EXPECT_EQ(2u, messages->size());
}

// Records each NavigationStarting's address, and cancels while `cancel` holds.
EventRegistrationToken WatchNavigations(ICoreWebView2* webview, std::shared_ptr<bool> cancel,
                                        std::shared_ptr<std::vector<std::wstring>> seen) {
    auto* handler = Callback<ICoreWebView2NavigationStartingEventHandler>(
        [cancel, seen](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            seen->push_back(Take(uri));
            if (*cancel)
                args->put_Cancel(TRUE);
            return S_OK;
        });
    EventRegistrationToken token{};
    webview->add_NavigationStarting(handler, &token);
    handler->Release();
    return token;
}

// A first navigation made in the controller's completion handler, as the front end makes
// it, meets the whole set-up: it is announced, and its document has the bridge. A controller
// handed out before the page's renderer had answered the set-up failed this now and then.
TEST_F(Engine, AFirstNavigationMadeInTheCompletionHandlerMeetsTheSetUp) {
    server_->Add("/first",
                 "<script>window.chrome.webview.postMessage(location.pathname);</script>");
    const std::wstring url = Widen(server_->Url("/first"));
    auto starting = std::make_shared<std::vector<std::wstring>>();
    auto messages = std::make_shared<std::vector<std::wstring>>();
    // The fixture's page let go: its window is the one the next controller takes.
    view_.webview->Release();
    view_.webview = nullptr;
    view_.controller->Close();
    view_.controller->Release();
    view_.controller = nullptr;
    View view;
    ASSERT_TRUE(CreateView(environment_, view, host_, [&](View& ready) {
        ready.webview->Navigate(url.c_str());
        WatchNavigations(ready.webview, std::make_shared<bool>(false), starting);
        auto* message = Callback<ICoreWebView2WebMessageReceivedEventHandler>(
            [messages](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                LPWSTR text = nullptr;
                args->get_WebMessageAsJson(&text);
                messages->push_back(Take(text));
                return S_OK;
            });
        EventRegistrationToken token{};
        ready.webview->add_WebMessageReceived(message, &token);
        message->Release();
    })) << "no controller";
    ASSERT_TRUE(PumpUntil([&] { return !messages->empty(); }, 20000))
        << "the first document never posted its message: no bridge in it";
    EXPECT_EQ(L"\"/first\"", (*messages)[0]);
    ASSERT_EQ(1u, starting->size()) << "the first navigation was not announced once";
    EXPECT_EQ(url, (*starting)[0]);
}

TEST_F(Engine, NavigationStartingCarriesUriAndHonoursCancel) {
    auto seen = std::make_shared<std::vector<std::wstring>>();
    auto* handler = Callback<ICoreWebView2NavigationStartingEventHandler>(
        [seen](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            std::wstring text = Take(uri);
            seen->push_back(text);
            if (text.find(L"/forbidden") != std::wstring::npos)
                args->put_Cancel(TRUE);
            return S_OK;
        });
    EventRegistrationToken token{};
    view_.webview->add_NavigationStarting(handler, &token);
    handler->Release();
    server_->Add("/start", "<a id=go href='/next'>next</a><a id=no href='/forbidden'>no</a>");
    server_->Add("/next", "<p>next</p>");
    server_->Add("/forbidden", "<p>forbidden</p>");
    ASSERT_TRUE(view_.Load(server_->Url("/start")));
    ASSERT_EQ(1u, seen->size());
    EXPECT_EQ(Widen(server_->Url("/start")), (*seen)[0]);

    // A navigation the page starts, cancelled: the page stays, the server never hears of it.
    view_.Run(L"document.getElementById('no').click()");
    ASSERT_TRUE(PumpUntil([&] { return seen->size() >= 2; }, 10000));
    EXPECT_EQ(Widen(server_->Url("/forbidden")), (*seen)[1]);
    EXPECT_EQ(L"\"/start\"", view_.Value(L"location.pathname"));

    // And one it lets through, started after it: once that has loaded, the cancelled one
    // would have reached the server before it.
    view_.Run(L"document.getElementById('go').click()");
    ASSERT_TRUE(
        PumpUntil([&] { return view_.Value(L"location.pathname") == L"\"/next\""; }, 10000));
    EXPECT_EQ(Widen(server_->Url("/next")), seen->back());
    for (const auto& path : server_->Requests())
        EXPECT_NE("/forbidden", path);
}

TEST_F(Engine, NavigationCompletedTellsLoadedFromUnreachable) {
    struct Completion {
        BOOL success;
        COREWEBVIEW2_WEB_ERROR_STATUS status;
    };
    auto seen = std::make_shared<std::vector<Completion>>();
    auto* handler = Callback<ICoreWebView2NavigationCompletedEventHandler>(
        [seen](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
            // Filled with a failure first, so a getter that sets nothing cannot pass for a
            // successful load.
            Completion completion = {FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN};
            args->get_IsSuccess(&completion.success);
            args->get_WebErrorStatus(&completion.status);
            seen->push_back(completion);
            return S_OK;
        });
    EventRegistrationToken token{};
    view_.webview->add_NavigationCompleted(handler, &token);
    handler->Release();

    server_->Add("/here", "<p>here</p>");
    ASSERT_TRUE(view_.Load(server_->Url("/here")));
    ASSERT_TRUE(PumpUntil([&] { return !seen->empty(); }, 10000));
    EXPECT_TRUE(seen->back().success);

    // Nothing listens there: a failed load that says the server could not be reached.
    const std::wstring closed = L"http://127.0.0.1:" + std::to_wstring(UnusedPort()) + L"/";
    // Must come before Navigate: the completion of /here is still in the list and would end the
    // wait below at once.
    seen->clear();
    view_.webview->Navigate(closed.c_str());
    ASSERT_TRUE(PumpUntil([&] { return !seen->empty(); }, 15000));
    EXPECT_FALSE(seen->back().success);
    EXPECT_EQ(COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, seen->back().status);
    // The view reports the address that was asked for, even though the load failed.
    LPWSTR source = nullptr;
    view_.webview->get_Source(&source);
    EXPECT_EQ(closed, Take(source));

    view_.webview->remove_NavigationCompleted(token);
}

TEST_F(Engine, NewWindowRequestsCarryUriAndHonourHandled) {
    auto uris = std::make_shared<std::vector<std::wstring>>();
    auto handle = std::make_shared<bool>(true);
    auto* handler = Callback<ICoreWebView2NewWindowRequestedEventHandler>(
        [uris, handle](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            uris->push_back(Take(uri));
            if (*handle)
                args->put_Handled(TRUE);
            return S_OK;
        });
    EventRegistrationToken token{};
    view_.webview->add_NewWindowRequested(handler, &token);
    handler->Release();
    server_->Add("/opener", "<a id=blank target=_blank href='/popup-link'>new</a>");
    server_->Add("/popup", "<title>popup</title><body style='background:#00f'>popup</body>");
    server_->Add("/popup-link", "<title>link</title><p>link</p>");
    std::string opener = server_->Url("/opener");
    ASSERT_TRUE(view_.Load(opener));

    // Handled: nothing opens.
    view_.Run(L"window.open('/popup'); 0");
    ASSERT_TRUE(PumpUntil([&] { return uris->size() >= 1; }, 10000));
    EXPECT_EQ(Widen(server_->Url("/popup")), (*uris)[0]);
    EXPECT_EQ(nullptr, FindOwnWindow(L"QuorvexEnginePopup"));

    // Unhandled target=_blank link: a popup window of the engine; the main view stays.
    *handle = false;
    view_.Run(L"document.getElementById('blank').click()");
    ASSERT_TRUE(PumpUntil([&] { return uris->size() >= 2; }, 10000));
    EXPECT_EQ(Widen(server_->Url("/popup-link")), (*uris)[1]);
    HWND popup = nullptr;
    EXPECT_TRUE(PumpUntil([&] { return (popup = FindOwnWindow(L"QuorvexEnginePopup")) != nullptr; },
                          10000));
    EXPECT_EQ(Widen("\"" + opener + "\""), view_.Value(L"location.href"));
    // ...which loads its page once shown.
    EXPECT_TRUE(PumpUntil(
        [&] {
            for (const auto& path : server_->Requests())
                if (path == "/popup-link")
                    return true;
            return false;
        },
        10000));
    if (popup) {
        SendMessageW(popup, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindow(popup));
        // The handled request, made before the one that opened this popup, opened none.
        EXPECT_EQ(nullptr, FindOwnWindow(L"QuorvexEnginePopup"));
    }
}

TEST_F(Engine, DisabledDialogsNeverBlockThePage) {
    ICoreWebView2Settings* settings = nullptr;
    ASSERT_EQ(S_OK, view_.webview->get_Settings(&settings));
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    BOOL value = TRUE;
    settings->get_AreDefaultScriptDialogsEnabled(&value);
    EXPECT_FALSE(value);
    settings->Release();
    server_->Add("/dialogs",
                 "<script>alert('a'); window.answer = confirm('b'); window.after = 1;</script>");
    ASSERT_TRUE(view_.Load(server_->Url("/dialogs")));
    // The page sets this after both dialogs, so 1 shows that neither held the script up. confirm
    // answers false, as if it had been cancelled.
    EXPECT_EQ(L"1", view_.Value(L"window.after"));
    EXPECT_EQ(L"false", view_.Value(L"window.answer"));
    // A dialog that waited for an answer would hold the script past Run's watchdog.
    auto answered = view_.Run(L"alert('x'); prompt('y'); 7");
    EXPECT_NE(E_PENDING, answered.first) << "the script did not finish: a dialog waits";
    // The value of the last statement, reached only if alert and prompt both returned.
    EXPECT_EQ(L"7", answered.second);
}

TEST_F(Engine, PaintsThePageAndTakesClicksAndTyping) {
    server_->Add(
        "/paint",
        "<body style='margin:0;background:#ff0000'>"
        "<input type=checkbox id=box "
        "style='position:absolute;left:40px;top:40px;width:40px;height:40px;margin:0'>"
        "<input id=text style='position:absolute;left:40px;top:120px;width:200px;height:30px'>"
        "</body>");
    ASSERT_TRUE(view_.Load(server_->Url("/paint")));
    // The screen shows the page: red where nothing else is.
    EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(view_.host, 300, 500) == 0xff0000; }, 10000))
        << std::hex << ScreenPixel(view_.host, 300, 500);

    // A click at the checkbox's place in our window reaches the page.
    POINT at{60, 60};
    HWND target = ChildWindowFromPoint(view_.host, at);
    ASSERT_NE(view_.host, target);
    PostMessageW(target, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
    PostMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    PostMessageW(target, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    EXPECT_TRUE(PumpUntil(
        [&] { return view_.Value(L"document.getElementById('box').checked") == L"true"; }, 5000));

    // Typing into the text field.
    PostMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 135));
    PostMessageW(target, WM_LBUTTONUP, 0, MAKELPARAM(100, 135));
    for (wchar_t c : std::wstring(L"hé!"))
        PostMessageW(target, WM_CHAR, c, 0);
    PostMessageW(target, WM_KEYDOWN, VK_BACK, 0);
    PostMessageW(target, WM_KEYUP, VK_BACK, 0);
    EXPECT_TRUE(PumpUntil(
        [&] { return view_.Value(L"document.getElementById('text').value") == L"\"hé\""; }, 5000))
        << view_.Value(L"document.getElementById('text').value");

    // The view follows the page: another colour, another picture.
    view_.Run(L"document.body.style.background = '#0000ff'");
    EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(view_.host, 300, 500) == 0x0000ff; }, 10000));
    // Hidden, the parent shows through.
    view_.controller->put_IsVisible(FALSE);
    EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(view_.host, 300, 500) != 0x0000ff; }, 10000))
        << "the hidden view still shows";
}

// A host window moved inside its top-level window: the page's window moves with it, but no
// message of the top-level window tells the engine, so the browser's window follows only once
// the host calls NotifyParentWindowPositionChanged, as a WebView2 host must.
TEST_F(Engine, ThePageFollowsAHostMovedInsideItsTopLevelWindowWhenTold) {
    view_.controller->put_IsVisible(FALSE);
    HWND panel = CreateWindowExW(0, L"QuorvexEngineTestHost", L"panel", WS_CHILD | WS_VISIBLE, 0, 0,
                                 200, 300, host_, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, panel);
    {
        View view;
        ASSERT_TRUE(CreateView(environment_, view, panel));
        server_->Add("/moved", "<body style='margin:0;background:#ff0000'></body>");
        ASSERT_TRUE(view.Load(server_->Url("/moved")));
        ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(panel, 100, 150) == 0xff0000; }, 10000))
            << std::hex << ScreenPixel(panel, 100, 150);

        // Where the browser believes its window is on the screen (it places its popups so).
        auto screen_place = [&view] {
            POINT at{-1, -1};
            swscanf(view.Value(L"screenX + ',' + screenY").c_str(), L"\"%ld,%ld\"", &at.x, &at.y);
            return at;
        };
        const POINT placed_at = screen_place();

        // Moved inside the top-level window, by 150, 200: the panel's point 100, 150 is
        // outside its old place.
        SetWindowPos(panel, nullptr, 150, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Our page window has painted its new place, and the browser has answered a script
        // since: the browser's window is still where it was.
        EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(panel, 100, 150) == 0xffffff; }, 10000))
            << std::hex << ScreenPixel(panel, 100, 150);
        const POINT unmoved = screen_place();
        EXPECT_TRUE(unmoved.x == placed_at.x && unmoved.y == placed_at.y)
            << "the browser's window moved before the host said so";

        EXPECT_EQ(S_OK, view.controller->NotifyParentWindowPositionChanged());
        POINT now{};
        EXPECT_TRUE(PumpUntil(
            [&] {
                now = screen_place();
                return ScreenPixel(panel, 100, 150) == 0xff0000 && now.x == placed_at.x + 150 &&
                       now.y == placed_at.y + 200;
            },
            10000))
            << std::hex << ScreenPixel(panel, 100, 150) << std::dec << "; at " << now.x << ","
            << now.y << ", placed at " << placed_at.x << "," << placed_at.y;
    }
    DestroyWindow(panel);
}

TEST_F(Engine, SettingsTakeEffectOnLaterDocuments) {
    ICoreWebView2Settings* settings = nullptr;
    ASSERT_EQ(S_OK, view_.webview->get_Settings(&settings));
    // Set before the load, since the settings are checked on documents that come after them.
    settings->put_IsScriptEnabled(FALSE);
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
    settings->Release();
    server_->Add(
        "/scripted",
        "<p id=p>static</p><script>document.getElementById('p').textContent = 'ran'</script>");
    ASSERT_TRUE(view_.Load(server_->Url("/scripted")));
    // The page's script did not run, yet the host's own script does: Value still reads the text
    // with page scripts turned off.
    EXPECT_EQ(L"\"static\"", view_.Value(L"document.getElementById('p').textContent"));

    // A load that fails shows an empty page, not the browser's error page.
    std::string dead = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/";
    view_.webview->Navigate(Widen(dead).c_str());
    // Both wrong states fail the comparison: the old page still has its text, and a document
    // without a body gives x. Only a body without text ends the wait.
    EXPECT_TRUE(PumpUntil(
        [&] { return view_.Value(L"document.body ? document.body.innerText : 'x'") == L"\"\""; },
        15000))
        << view_.Value(L"document.body ? document.body.innerText : 'x'");
}

TEST_F(Engine, DevToolsKeysStayOutOfThePageAndNoDevToolsWindowOpens) {
    ICoreWebView2Settings* settings = nullptr;
    ASSERT_EQ(S_OK, view_.webview->get_Settings(&settings));
    settings->put_AreDevToolsEnabled(FALSE);
    settings->Release();
    server_->Add(
        "/keys",
        "<script>window.keys = []; addEventListener('keydown', e => keys.push(e.key));</script>");
    ASSERT_TRUE(view_.Load(server_->Url("/keys")));
    HWND target = ChildWindowFromPoint(view_.host, POINT{200, 300});
    ASSERT_NE(view_.host, target);
    for (WPARAM key : {WPARAM(VK_F12), WPARAM('A')}) {
        PostMessageW(target, WM_KEYDOWN, key, 0);
        PostMessageW(target, WM_KEYUP, key, 0);
    }
    EXPECT_TRUE(PumpUntil([&] { return view_.Value(L"keys.join()") == L"\"a\""; }, 5000))
        << view_.Value(L"keys.join()");
    // The browser has no DevTools port for a front end to use.
    EXPECT_EQ(E_NOTIMPL, view_.webview->OpenDevToolsWindow());
    // A round trip through the browser after the keys and the call: a window they opened
    // would have been asked for before its answer.
    EXPECT_EQ(L"2", view_.Value(L"1 + 1"));
    EXPECT_EQ(nullptr, FindOwnWindow(L"QuorvexEnginePopup"));
}

TEST_F(Engine, LaterSettingsAnswerAndBrowserKeysOffStayThePages) {
    ComPtr<ICoreWebView2Settings> settings;
    ASSERT_EQ(S_OK, view_.webview->get_Settings(settings.GetAddressOf()));
    ComPtr<ICoreWebView2Settings2> settings2;
    ComPtr<ICoreWebView2Settings3> settings3;
    ComPtr<ICoreWebView2Settings4> settings4;
    ComPtr<ICoreWebView2Settings5> settings5;
    ComPtr<ICoreWebView2Settings6> settings6;
    ASSERT_EQ(S_OK, settings.As(&settings2));
    ASSERT_EQ(S_OK, settings.As(&settings3));
    ASSERT_EQ(S_OK, settings.As(&settings4));
    ASSERT_EQ(S_OK, settings.As(&settings5));
    ASSERT_EQ(S_OK, settings.As(&settings6));
    // The runtime's defaults: everything on but password saving.
    BOOL keys = FALSE, password = TRUE, autofill = FALSE, pinch = FALSE, swipe = FALSE;
    settings3->get_AreBrowserAcceleratorKeysEnabled(&keys);
    settings4->get_IsPasswordAutosaveEnabled(&password);
    settings4->get_IsGeneralAutofillEnabled(&autofill);
    settings5->get_IsPinchZoomEnabled(&pinch);
    settings6->get_IsSwipeNavigationEnabled(&swipe);
    EXPECT_EQ(TRUE, keys);
    EXPECT_EQ(FALSE, password);
    EXPECT_EQ(TRUE, autofill);
    EXPECT_EQ(TRUE, pinch);
    EXPECT_EQ(TRUE, swipe);

    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    settings3->get_AreBrowserAcceleratorKeysEnabled(&keys);
    EXPECT_EQ(FALSE, keys);
    server_->Add("/keys", "<script>window.keys = []; addEventListener('keydown', e =>"
                          " keys.push(e.key + (e.defaultPrevented ? '!' : '')));</script>");
    ASSERT_TRUE(view_.Load(server_->Url("/keys")));
    // Each key as the page's first listener sees it: the browser's own are cancelled (and
    // so never reach the browser), the page's own keys are left alone; both reach the page.
    view_.Run(L"for (const [key, ctrlKey, altKey, shiftKey] of [['F5'], ['r', true], ['p', true],"
              L" ['f', true], ['F3'], ['ArrowLeft', false, true], ['u', true], ['s', true],"
              L" ['Tab'], ['Enter'], ['a'], ['ArrowDown'], ['c', true], ['v', true],"
              L" ['ArrowLeft', true], ['I', true, false, true]])"
              L" dispatchEvent(new KeyboardEvent('keydown', {key, ctrlKey: !!ctrlKey,"
              L" altKey: !!altKey, shiftKey: !!shiftKey, cancelable: true}))");
    EXPECT_EQ(L"\"F5!,r!,p!,f!,F3!,ArrowLeft!,u!,s!,Tab,Enter,a,ArrowDown,c,v,ArrowLeft,I!\"",
              view_.Value(L"keys.join()"));
}

// With general autofill off, every field says autocomplete="off", also one the page adds
// later: the browser then neither keeps nor offers its entries. On by default, the page's
// fields stay as they are.
TEST_F(Engine, AutofillOffReachesEveryFieldOfLaterDocuments) {
    server_->Add("/form", "<form><input name=q><input type=password name=p><textarea></textarea>"
                          "</form><script>setTimeout(() => document.body.insertAdjacentHTML("
                          "'beforeend', '<input id=late>'), 0)</script>");
    const std::wstring marks = L"[...document.querySelectorAll('form, input, textarea')]"
                               L".map(e => e.getAttribute('autocomplete')).join()";
    ASSERT_TRUE(view_.Load(server_->Url("/form")));
    ASSERT_TRUE(PumpUntil(
        [&] { return view_.Value(L"!!document.getElementById('late')") == L"true"; }, 5000));
    EXPECT_EQ(L"\",,,,\"", view_.Value(marks));

    ComPtr<ICoreWebView2Settings> settings;
    ASSERT_EQ(S_OK, view_.webview->get_Settings(settings.GetAddressOf()));
    ComPtr<ICoreWebView2Settings4> settings4;
    ASSERT_EQ(S_OK, settings.As(&settings4));
    settings4->put_IsGeneralAutofillEnabled(FALSE);
    ASSERT_TRUE(view_.Load(server_->Url("/form")));
    ASSERT_TRUE(PumpUntil(
        [&] { return view_.Value(L"!!document.getElementById('late')") == L"true"; }, 5000));
    EXPECT_EQ(L"\"off,off,off,off,off\"", view_.Value(marks));
}

TEST_F(Engine, HistoryNavigationsRaiseNavigationStartingAndTheStartPageIsNoHistory) {
    server_->Add("/first", "<p>first</p>");
    server_->Add("/second", "<p>second</p>");
    ASSERT_TRUE(view_.Load(server_->Url("/first")));
    auto cancel = std::make_shared<bool>(true);
    auto seen = std::make_shared<std::vector<std::wstring>>();
    const EventRegistrationToken token = WatchNavigations(view_.webview, cancel, seen);
    // The blank page the view started on (or a spare page's past) is not there to go
    // back to.
    view_.webview->GoBack();
    PumpFor(1000);
    EXPECT_EQ(L"\"/first\"", view_.Value(L"location.pathname"));
    *cancel = false;
    ASSERT_TRUE(view_.Load(server_->Url("/second")));
    seen->clear();
    *cancel = true;

    // Back, cancelled: the page stays where it is.
    view_.webview->GoBack();
    ASSERT_TRUE(PumpUntil([&] { return !seen->empty(); }, 10000));
    EXPECT_EQ(Widen(server_->Url("/first")), (*seen)[0]);
    PumpFor(500);
    EXPECT_EQ(L"\"/second\"", view_.Value(L"location.pathname"));
    // Back, let through (not from a cache the handler would never hear of).
    *cancel = false;
    view_.webview->GoBack();
    EXPECT_TRUE(
        PumpUntil([&] { return view_.Value(L"location.pathname") == L"\"/first\""; }, 10000));
    EXPECT_EQ(2u, seen->size());
    view_.webview->remove_NavigationStarting(token);
}

// Navigations the browser never requests from the network: started by the page, by the host,
// and through the page's history. Each is raised once; cancelled, the document stays as it
// was (a variable set on it is still there).
TEST_F(Engine, NavigationsOffTheNetworkRaiseNavigationStartingAndHonourCancel) {
    server_->Add("/hold", "<p>hold</p>");
    const std::wstring hold = Widen(server_->Url("/hold"));
    const std::wstring data = L"data:text/html,<p>data</p>";
    auto cancel = std::make_shared<bool>(false);
    auto seen = std::make_shared<std::vector<std::wstring>>();
    const EventRegistrationToken token = WatchNavigations(view_.webview, cancel, seen);
    // Each row starts on a fresh /hold, and the history holds what earlier rows let through:
    // /hold, about:blank, /hold, data:, /hold.
    struct Case {
        const char* name;
        const wchar_t* script; // run in the page; without one the host navigates
        bool back;             // the host's GoBack, else its Navigate to `uri`
        std::wstring uri;
    } cases[] = {
        {"the page's location = about:blank", L"location = 'about:blank'", false, L"about:blank"},
        {"the host's Navigate to a data: URL", nullptr, false, data},
        {"the host's GoBack to a data: entry", nullptr, true, data},
        {"the page's history.go(-3) to an about:blank entry", L"history.go(-3)", false,
         L"about:blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(view_.Load(server_->Url("/hold")));
        view_.Run(L"window.kept = 1");
        auto start = [&] {
            seen->clear();
            if (c.script)
                view_.Run(c.script);
            else if (c.back)
                view_.webview->GoBack();
            else
                view_.webview->Navigate(c.uri.c_str());
        };
        *cancel = true;
        start();
        ASSERT_TRUE(PumpUntil([&] { return !seen->empty(); }, 10000));
        PumpFor(500);
        EXPECT_EQ(c.uri, (*seen)[0]);
        EXPECT_EQ(1u, seen->size());
        EXPECT_EQ(L"\"" + hold + L"\"", view_.Value(L"location.href"));
        EXPECT_EQ(L"1", view_.Value(L"window.kept"));

        *cancel = false;
        start();
        EXPECT_TRUE(PumpUntil(
            [&] { return view_.Value(L"location.href") == L"\"" + c.uri + L"\""; }, 10000))
            << view_.Value(L"location.href");
        PumpFor(300);
        EXPECT_EQ(1u, seen->size());
    }
    // The page cannot call the host's hand-over itself: only the hold script holds it.
    EXPECT_EQ(L"\"undefined\"", view_.Value(L"typeof __quorvexEngineNavigation"));
    view_.webview->remove_NavigationStarting(token);
}

TEST_F(Engine, HandlersRunInsideAModalMenuLoop) {
    // As the tray menu does it: a completion handler opens a modal menu; a later completion
    // must still arrive (and here closes the menu) while that menu's loop runs.
    auto ended_by_handler = std::make_shared<bool>(false);
    auto menu_done = std::make_shared<bool>(false);
    // A plain pointer is enough because view_ belongs to the fixture, and the test waits below for
    // the menu to finish.
    View* view = &view_;
    auto* first = Callback<ICoreWebView2ExecuteScriptCompletedHandler>(
        [view, ended_by_handler, menu_done](HRESULT, LPCWSTR) -> HRESULT {
            auto* second = Callback<ICoreWebView2ExecuteScriptCompletedHandler>(
                [ended_by_handler](HRESULT, LPCWSTR json) -> HRESULT {
                    *ended_by_handler = std::wstring(json) == L"2";
                    EndMenu();
                    return S_OK;
                });
            // Started before the menu opens, so its completion is still outstanding when the
            // menu's loop takes over. It has to be delivered while the first handler is still on
            // the stack.
            view->webview->ExecuteScript(L"1 + 1", second);
            second->Release();
            HMENU menu = CreatePopupMenu();
            AppendMenuW(menu, MF_STRING, 1, L"Item");
            SetForegroundWindow(view->host);
            // The backstop ends the menu if no handler does.
            SetTimer(view->host, 7, 10000, [](HWND, UINT, UINT_PTR, DWORD) { EndMenu(); });
            // Blocks until the menu closes, running its own message loop meanwhile. menu_done is
            // therefore set only after EndMenu was called or the menu was dismissed.
            TrackPopupMenu(menu, TPM_RETURNCMD, 100, 100, 0, view->host, nullptr);
            KillTimer(view->host, 7);
            DestroyMenu(menu);
            *menu_done = true;
            return S_OK;
        });
    view_.webview->ExecuteScript(L"1", first);
    first->Release();
    // Longer than the 10 second backstop, so a completion that never comes in the menu loop ends
    // in a failed check on ended_by_handler and not in a hang.
    ASSERT_TRUE(PumpUntil([&] { return *menu_done; }, 20000));
    EXPECT_TRUE(*ended_by_handler);
}

// ---- a hidden page, the keyboard: in both views ----

// Counts its animation frames and keeps the keys it gets.
const char kAnimatedPage[] =
    "<script>window.painted = 0; (function tick() { painted++; requestAnimationFrame(tick); })();"
    "window.keys = []; addEventListener('keydown', e => keys.push(e.key));</script>";

int Painted(View& view) {
    return _wtoi(view.Value(L"painted").c_str());
}

bool Animates(View& view) {
    const int before = Painted(view);
    return PumpUntil([&] { return Painted(view) > before + 5; }, 5000);
}

// What a host's put_IsVisible(FALSE) must give the page, as in WebView2: hidden to its
// scripts and no animation frames, also for a document loaded meanwhile; and all back once
// shown again.
void HiddenPageIsHiddenAndIdle(View& view, PageServer& server) {
    server.Add("/animated", kAnimatedPage);
    server.Add("/animated-again", kAnimatedPage);
    ASSERT_TRUE(view.Load(server.Url("/animated")));
    auto state = [&] { return view.Value(L"document.visibilityState"); };
    EXPECT_EQ(L"\"visible\"", state());
    EXPECT_TRUE(Animates(view)) << "no animation frames while shown";

    view.controller->put_IsVisible(FALSE);
    EXPECT_TRUE(PumpUntil([&] { return state() == L"\"hidden\""; }, 10000)) << state();
    const int hidden_at = Painted(view);
    PumpFor(1500);
    EXPECT_EQ(hidden_at, Painted(view)) << "animation frames ran while hidden";
    ASSERT_TRUE(view.Load(server.Url("/animated-again")));
    EXPECT_EQ(L"\"hidden\"", state()) << "a document loaded while hidden";
    PumpFor(1000);
    EXPECT_EQ(1, Painted(view)) << "animation frames ran in a document loaded while hidden";

    view.controller->put_IsVisible(TRUE);
    EXPECT_TRUE(PumpUntil([&] { return state() == L"\"visible\""; }, 10000)) << state();
    EXPECT_TRUE(Animates(view)) << "no animation frames once shown again";
}

// MoveFocus gives the page the keyboard: typed keys, as Windows hands them to the window
// with the focus, reach it. (In the native view the browser's window takes the keyboard
// from X itself; tests/e2e/test_native_view.py types there.)
void MoveFocusGivesThePageTheKeyboard(View& view, PageServer& server) {
    server.Add("/keys", kAnimatedPage);
    ASSERT_TRUE(view.Load(server.Url("/keys")));
    SetForegroundWindow(view.host);
    SetFocus(view.host);
    ASSERT_EQ(S_OK, view.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC));
    EXPECT_TRUE(PumpUntil([&] { return GetFocus() && GetFocus() != view.host; }, 5000));
    INPUT keys[2] = {};
    for (INPUT& key : keys) {
        key.type = INPUT_KEYBOARD;
        key.ki.wVk = 'Q';
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(2u, SendInput(2, keys, sizeof(INPUT)));
    EXPECT_TRUE(PumpUntil([&] { return view.Value(L"keys.join()") == L"\"q\""; }, 5000))
        << view.Value(L"keys.join()");
}

TEST_F(Engine, AHiddenPageIsHiddenAndIdle) {
    HiddenPageIsHiddenAndIdle(view_, *server_);
}

// TrySuspend, as in WebView2: refused while the page is shown; a suspended page's timers stop
// (a hidden one's only slow down) until it is resumed, shown again or navigated.
TEST_F(Engine, AHiddenPageCanBeSuspended) {
    server_->Add("/ticking", "<!doctype html><script>var ticks = 0;"
                             "setInterval(function () { ticks++; }, 100);</script>");
    ASSERT_TRUE(view_.Load(server_->Url("/ticking")));
    Microsoft::WRL::ComPtr<ICoreWebView2_3> webview;
    ASSERT_EQ(S_OK, view_.webview->QueryInterface(IID_PPV_ARGS(&webview)));
    auto answers = std::make_shared<std::vector<BOOL>>();
    auto suspend = [&] {
        auto* handler = Callback<ICoreWebView2TrySuspendCompletedHandler>(
            [answers](HRESULT error, BOOL suspended) -> HRESULT {
                answers->push_back(SUCCEEDED(error) && suspended);
                return S_OK;
            });
        HRESULT asked = webview->TrySuspend(handler);
        handler->Release();
        return asked;
    };
    auto suspended = [&] {
        BOOL value = -1;
        EXPECT_EQ(S_OK, webview->get_IsSuspended(&value));
        return value;
    };
    auto ticks = [&] { return _wtoi(view_.Value(L"ticks").c_str()); };

    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), suspend()) << "suspended while shown";
    EXPECT_FALSE(suspended());

    view_.controller->put_IsVisible(FALSE);
    ASSERT_EQ(S_OK, suspend());
    ASSERT_TRUE(PumpUntil([&] { return !answers->empty(); }, 10000)) << "no TrySuspend answer";
    EXPECT_TRUE(answers->back());
    EXPECT_TRUE(suspended());
    // Read once resumed: nothing may run in a frozen page, not even an evaluation.
    ASSERT_EQ(S_OK, webview->Resume());
    EXPECT_FALSE(suspended());
    const int before = ticks();
    answers->clear();
    ASSERT_EQ(S_OK, suspend());
    ASSERT_TRUE(PumpUntil([&] { return !answers->empty(); }, 10000));
    PumpFor(4000);
    ASSERT_EQ(S_OK, webview->Resume());
    EXPECT_LE(ticks() - before, 1) << "timers ran in a suspended page";
    PumpFor(4000);
    EXPECT_GE(ticks() - before, 3) << "a resumed hidden page's timers did not run again";

    for (int shown_or_navigated = 0; shown_or_navigated < 2; ++shown_or_navigated) {
        answers->clear();
        ASSERT_EQ(S_OK, suspend());
        ASSERT_TRUE(PumpUntil([&] { return !answers->empty(); }, 10000));
        ASSERT_TRUE(suspended());
        if (shown_or_navigated == 0) {
            view_.controller->put_IsVisible(TRUE);
            EXPECT_FALSE(suspended()) << "still suspended once shown";
            const int shown_at = ticks();
            PumpFor(1000);
            EXPECT_GE(ticks() - shown_at, 5) << "timers of a page shown again";
            view_.controller->put_IsVisible(FALSE);
        } else {
            ASSERT_TRUE(view_.Load(server_->Url("/ticking")));
            EXPECT_FALSE(suspended()) << "still suspended once navigated";
        }
    }
    view_.controller->put_IsVisible(TRUE);
}

TEST(EngineScreencast, PagesAreHiddenAloneAndTakeTheKeyboard) {
    SetEnvironmentVariableW(L"QUORVEX_ENGINE_VIEW", L"screencast");
    EnvironmentResult created = CreateEnvironment(FreshFolder(L"engine-screencast"));
    SetEnvironmentVariableW(L"QUORVEX_ENGINE_VIEW", nullptr);
    ASSERT_EQ(S_OK, created.error);
    PageServer server;
    server.Add("/", kAnimatedPage);
    {
        // A second page leaves the first one shown and animated.
        View first, second;
        ASSERT_TRUE(CreateView(created.environment, first));
        ASSERT_TRUE(first.Load(server.Url("/")));
        ASSERT_TRUE(CreateView(created.environment, second));
        ASSERT_TRUE(second.Load(server.Url("/")));
        EXPECT_EQ(L"\"visible\"", first.Value(L"document.visibilityState"));
        EXPECT_TRUE(Animates(first)) << "the first page stopped when a second one came";
        HiddenPageIsHiddenAndIdle(first, server);
        EXPECT_TRUE(Animates(second)) << "hiding one page stopped another";
        MoveFocusGivesThePageTheKeyboard(second, server);
    }
    created.environment->Release();
}

// ---- the painted view, where the browser can have no window of its own ----

static void PaintedViewTakesInput(const wchar_t* display_setting) {
    wchar_t display[256] = {};
    // DISPLAY is changed only around CreateEnvironment, when the browser is started. It is put
    // back before the result is asserted, so a failure here does not pass the unusable display on
    // to later tests.
    GetEnvironmentVariableW(L"DISPLAY", display, ARRAYSIZE(display));
    SetEnvironmentVariableW(L"DISPLAY", display_setting);
    EnvironmentResult created = CreateEnvironment(FreshFolder(L"engine-painted"));
    SetEnvironmentVariableW(L"DISPLAY", display);
    ASSERT_EQ(S_OK, created.error);
    PageServer server;
    server.Add("/", "<body style='margin:0;background:#00ff00'><input type=checkbox id=box "
                    "style='position:absolute;left:40px;top:40px;width:40px;height:40px;"
                    "margin:0'></body>");
    {
        // The inner scope destroys the view before the environment is released below. The server
        // was declared outside it and outlives both.
        View view;
        ASSERT_TRUE(CreateView(created.environment, view));
        ASSERT_TRUE(view.Load(server.Url("/")));
        EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(view.host, 300, 500) == 0x00ff00; }, 10000))
            << std::hex << ScreenPixel(view.host, 300, 500);
        // Even without a browser window of its own, a child window must cover the page and take
        // the input. The assertion fails if only the host is found at that point.
        HWND target = ChildWindowFromPoint(view.host, POINT{60, 60});
        ASSERT_NE(view.host, target);
        PostMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, 60));
        PostMessageW(target, WM_LBUTTONUP, 0, MAKELPARAM(60, 60));
        EXPECT_TRUE(PumpUntil(
            [&] { return view.Value(L"document.getElementById('box').checked") == L"true"; },
            5000));
    }
    created.environment->Release();
}

TEST(EngineFallback, WithoutADisplayThePageIsPaintedAndTakesInput) {
    // The browser gets no X display, or one that cannot be reached (the browser is then
    // started before the helper finds that out): it runs headless and its frames are
    // painted for it.
    for (const wchar_t* unusable : {static_cast<const wchar_t*>(nullptr), L":4999"}) {
        // Null removes DISPLAY from the environment, while :4999 leaves it set but useless. The
        // trace tells which of the two runs failed.
        SCOPED_TRACE(unusable ? "unreachable display" : "no display");
        PaintedViewTakesInput(unusable);
    }
}

TEST_F(Engine, AvailableVersionIsTheBrowsersOwn) {
    LPWSTR text = nullptr;
    ASSERT_EQ(S_OK, GetAvailableCoreWebView2BrowserVersionString(nullptr, &text));
    const std::wstring available = Take(text);
    ASSERT_EQ(S_OK, environment_->get_BrowserVersionString(&text));
    const std::wstring running = Take(text); // product/version, e.g. HeadlessChrome/120.0...
    // Drops the product name: HeadlessChrome/120.0 leaves 120.0. Without a slash, find gives npos,
    // adding 1 wraps to 0, and the whole text is compared.
    EXPECT_EQ(running.substr(running.find(L'/') + 1), available);
    int order = 0;
    // The order is 1 when the first version is the newer. The parts have to be compared as
    // numbers: as text, 120 would sort before 86.
    EXPECT_EQ(S_OK, CompareBrowserVersions(available.c_str(), L"86.0.616.0", &order));
    EXPECT_EQ(1, order);

    SetEnvironmentVariableW(L"QUORVEX_BROWSER", L"/nonexistent/chromium");
    // Any pointer that is not null will do, and it is never followed. Finding null in text
    // afterwards shows that the failing call cleared it and did not just leave it alone.
    text = reinterpret_cast<LPWSTR>(&order);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
              GetAvailableCoreWebView2BrowserVersionString(nullptr, &text));
    // Removed before the last check, so later tests in this process find the real browser again.
    SetEnvironmentVariableW(L"QUORVEX_BROWSER", nullptr);
    EXPECT_EQ(nullptr, text);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
