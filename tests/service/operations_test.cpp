// The service operations and the tunnel status check against the stand-in
// service on the front end's own port, ServicePort (the driver starts it; the test holds the
// quorvex_session lock). Suites named WithoutService run with no service at all.
#include <winsock2.h>

#include "service/service_client.h"
#include "service/service_ops.h"
#include "service/tunnel_status.h"
#include "shell/tray_icon.h"
#include "shell/window.h"
#include "stand_in.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nlohmann::json;

namespace {

json Answer(const std::string& path, const std::string& body, int status = 200) {
    return {{"method", "*"}, {"path", path}, {"status", status}, {"body_b64", Base64(body)}};
}

// Keeps the order in which the requests were recorded, so comparing the result with a list checks
// number, sequence and verb at once, as in "PUT api/closeByUser/1".
std::vector<std::string> ObjectNames(const json& requests) {
    std::vector<std::string> names;
    for (const auto& request : requests)
        names.push_back(request["method"].get<std::string>() + " " + ObjectName(request));
    return names;
}

class ServiceTest : public testing::Test {
  protected:
    // The operations under test take no port, while StandIn may take its own from the environment.
    // If the two differed, scripts would go to one service and the operations to another, so the
    // test stops here.
    void SetUp() override {
        ASSERT_EQ(service.port(), ServicePort);
        service.Reset();
    }
    StandIn service;
};

// --- brand name -------------------------------------------------------------

// Loads one of the test winbrand.dll builds first, so that GetBrandName's
// LoadLibraryW("winbrand.dll") finds that module.
class BrandTest : public ServiceTest {
  protected:
    // A test that frees the module itself must set fake to null, or this would release it a second
    // time. The variable is cleared so that the next test does not inherit a brand text.
    void TearDown() override {
        if (fake)
            FreeLibrary(fake);
        SetEnvironmentVariableW(L"QUORVEX_FAKE_BRAND", nullptr);
    }
    // Returns void because ASSERT_NE needs that. The path is absolute, and once the module is
    // loaded a later lookup by its bare name resolves to it.
    void UseFake(const wchar_t* variant) {
        const std::wstring path =
            ExecutableFolder() + L"\\..\\fakes\\winbrand\\" + variant + L"\\winbrand.dll";
        fake = LoadLibraryW(path.c_str());
        ASSERT_NE(fake, nullptr) << "test winbrand.dll missing";
    }
    // Non-null just while the test holds a reference to the loaded module.
    HMODULE fake = nullptr;
};

// Three failures in turn: no library, a library without the export, and an export that yields no
// text. The first check has to come before any UseFake, since a loaded module would be found by
// name. The brand text is set from the start, so the first two nulls cannot be blamed on a missing
// text.
TEST_F(BrandTest, NoBrandWithoutWinbrandOrItsExportOrItsText) {
    SetEnvironmentVariableW(L"QUORVEX_FAKE_BRAND", L"Windows 7 Ultimate");
    EXPECT_EQ(GetBrandName(), nullptr); // Wine has no winbrand.dll
    UseFake(L"without-export");
    EXPECT_EQ(GetBrandName(), nullptr);
    // The first build has to go before the second is loaded: both have the same base name, and a
    // lookup by that name could still give the one without the export.
    FreeLibrary(fake);
    fake = nullptr;
    UseFake(L"with-export");
    SetEnvironmentVariableW(L"QUORVEX_FAKE_BRAND", nullptr); // the formatter gives null
    EXPECT_EQ(GetBrandName(), nullptr);
}

TEST_F(BrandTest, BrandNameOutlivesTheLibraryAndIsFreedByItsCaller) {
    UseFake(L"with-export");
    SetEnvironmentVariableW(L"QUORVEX_FAKE_BRAND", L"Windows 10 Pro");
    wchar_t* brandName = GetBrandName();
    ASSERT_NE(brandName, nullptr);
    // Drops the test's own reference. If GetBrandName had kept one, the module would stay loaded
    // and GetModuleHandleW would find it. Reading the text after the unload also shows that it
    // does not lie in the library's memory.
    FreeLibrary(fake);
    fake = nullptr;
    EXPECT_EQ(GetModuleHandleW(L"winbrand.dll"), nullptr) << "GetBrandName kept the library";
    EXPECT_STREQ(brandName, L"Windows 10 Pro");
    // GlobalSize gives 0 for memory that is not a global block, so a positive size ties the buffer
    // to the global allocator.
    EXPECT_GT(GlobalSize(brandName), 0u); // the allocator FreeBrandName releases with
    FreeBrandName(brandName);
    // Null must be accepted, because GetBrandName returns null when there is no brand.
    FreeBrandName(nullptr);
    EXPECT_TRUE(service.Requests().empty());
}

TEST_F(ServiceTest, ReportBrandSendsTheEscapedName) {
    const std::wstring longName(300, L'a');
    const std::wstring longChinese(100, L'\u5bb6');
    const struct {
        std::wstring brand;
        std::string objectName; // empty: nothing is sent
    } cases[] = {
        {L"Windows 7 Ultimate", "api/brandByUser/Windows%207%20Ultimate"},
        {L"Windows 10 \u5bb6\u5ead\u4e2d\u6587\u7248",
         "api/brandByUser/Windows%2010%20%E5%AE%B6%E5%BA%AD%E4%B8%AD%E6%96%87%E7%89%88"},
        // Cut off so that the object name has 259 characters.
        {longName, "api/brandByUser/" + std::string(259 - 16, 'a')},
        // Escaped, it would not fit: a mangled name is not sent.
        {longChinese, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.objectName);
        // Clears the previous case's request, so that the count below belongs to this brand alone.
        service.Reset();
        ReportBrand(c.brand.c_str());
        const json requests = service.Requests();
        if (c.objectName.empty()) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["method"], "PUT");
        EXPECT_EQ(ObjectName(requests[0]), c.objectName);
        EXPECT_EQ(requests[0]["body"], "");
        EXPECT_EQ(HeaderValue(requests[0], "Content-Type"), "application/json");
    }
}

// Joins the two halves tested apart above. The state holds the name with plain spaces, so the
// escaping done by ReportBrand can be undone by the receiver.
TEST_F(BrandTest, BrandFromWinbrandReachesTheService) {
    UseFake(L"with-export");
    SetEnvironmentVariableW(L"QUORVEX_FAKE_BRAND", L"Windows 7 Ultimate");
    wchar_t* brandName = GetBrandName();
    ASSERT_NE(brandName, nullptr);
    ReportBrand(brandName);
    FreeBrandName(brandName);
    EXPECT_EQ(service.State()["brand"], "Windows 7 Ultimate");
}

// --- CloseByUser --------------------------------------------------------------

TEST_F(ServiceTest, CloseByUserWritesAnAnswersBodyUnchanged) {
    // The percent signs would be mangled if the body were used as a format string. The nine-byte
    // body has a zero after "bye", where the writing stops. Status 400 still counts as an answer,
    // while 404 and 302 write nothing.
    const struct {
        json answer;
        std::string written;
    } cases[] = {
        {Answer("api/closeByUser/1", "100% done %s %d %%"), "100% done %s %d %%"},
        {Answer("api/closeByUser/1", std::string("bye\0after", 9)), "bye"},
        {Answer("api/closeByUser/1", "refused", 400), "refused"},
        {Answer("api/closeByUser/1", ""), ""},
        {Answer("api/closeByUser/1", "gone", 404), ""},
        {Answer("api/closeByUser/1", "moved", 302), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        service.Reset();
        service.Script(c.answer);
        testing::internal::CaptureStdout();
        CloseByUser();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.written);
        // One request in every case: a refused or missing answer is not tried again.
        EXPECT_EQ(ObjectNames(service.Requests()),
                  std::vector<std::string>{"PUT api/closeByUser/1"});
    }
}

// --- DisconnectOnExit ---------------------------------------------------------

TEST_F(ServiceTest, DisconnectOnExitClosesATunnelThatMayBeOpen) {
    // The state is asked first, and the disconnect follows only if that answer leaves room for an
    // open tunnel.
    const std::vector<std::string> stateOnly = {"GET api/getTunnelStat"};
    const std::vector<std::string> disconnect = {"GET api/getTunnelStat",
                                                 "PUT api/disconnectLocation"};
    const std::string closeAnd = "close tunnel{\"code\":0,\"message\":\"disconnected\"}";
    // Only a numeric zero, 0 or 0.0, counts as closed. The string "0", null and a missing "status"
    // all lead to a disconnect, since closing a closed tunnel costs less than leaving one open.
    const struct {
        json answer;
        std::string written;
        std::vector<std::string> requests;
    } cases[] = {
        {Answer("api/getTunnelStat", "{\"status\":0}"), "", stateOnly},
        {Answer("api/getTunnelStat", "{\"status\":0.0}"), "", stateOnly},
        {Answer("api/getTunnelStat", "{\"status\":1}"), closeAnd, disconnect},
        {Answer("api/getTunnelStat", "{\"status\":\"0\"}"), closeAnd, disconnect},
        {Answer("api/getTunnelStat", "{}"), closeAnd, disconnect},
        {Answer("api/getTunnelStat", "{\"status\":null}"), closeAnd, disconnect},
        {Answer("api/getTunnelStat", "null"), closeAnd, disconnect},
        // Unreadable states count as a missing "status": the tunnel may be open.
        {Answer("api/getTunnelStat", "{\"status\":"), closeAnd, disconnect},
        {Answer("api/getTunnelStat", "[0]"), closeAnd, disconnect},
        {Answer("api/getTunnelStat", "0"), closeAnd, disconnect},
        {Answer("api/getTunnelStat", "true"), closeAnd, disconnect},
        // No answer: nothing to go by, nothing sent.
        {Answer("api/getTunnelStat", "{\"status\":1}", 404), "", stateOnly},
        {Answer("api/getTunnelStat", ""), "", stateOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        service.Reset();
        service.Script(c.answer);
        testing::internal::CaptureStdout();
        DisconnectOnExit();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.written);
        EXPECT_EQ(ObjectNames(service.Requests()), c.requests);
    }
}

// "close tunnel" is written whatever becomes of the disconnect. The body "no" must not appear
// after it, because none of these statuses counts as an answer.
TEST_F(ServiceTest, DisconnectOnExitWritesOnlyAnAnsweredDisconnect) {
    for (int status : {404, 500, 302}) {
        SCOPED_TRACE(status);
        service.Reset();
        service.Script(Answer("api/getTunnelStat", "{\"status\":1}"));
        service.Script(Answer("api/disconnectLocation", "no", status));
        testing::internal::CaptureStdout();
        DisconnectOnExit();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "close tunnel");
    }
}

// The stand-in's own answers: the disconnect really closes its tunnel.
TEST_F(ServiceTest, DisconnectOnExitClosesTheServicesOpenTunnel) {
    service.SetState({{"tunnel", 1}});
    testing::internal::CaptureStdout();
    DisconnectOnExit();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "close tunnel{\"code\":0,\"message\":\"disconnected\"}");
    EXPECT_EQ(service.State()["tunnel"], 0);
    // The second run depends on the first: the state is now 0, so the operation neither sends a
    // disconnect nor writes.
    testing::internal::CaptureStdout();
    DisconnectOnExit();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// --- the status check ---------------------------------------------------------

struct BalloonCase {
    // One scripted answer with what it must cause: the balloon's text and icon flag, and the exact
    // text the check writes to standard output.
    json answer;
    const wchar_t* text; // English
    DWORD flag;
    std::string written;
};

// A message-only window stands in for the main window.
class TrayTest : public testing::Test {
  protected:
    // The result of RegisterClassW is not checked on purpose of reuse: the class stays registered
    // for the life of the process, so from the second test on registration fails and
    // CreateWindowExW uses the existing class.
    void SetUp() override {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = L"QuorvexServiceTest";
        RegisterClassW(&windowClass);
        window = CreateWindowExW(0, L"QuorvexServiceTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // Fixes the language, so that the expected texts do not depend on the machine's settings.
        UiLanguage = 1033;
        // Start-up's base fields; the check must leave them alone.
        AddTrayIcon(window);
        addedIcon = TrayIconRecord().hIcon;
    }
    // The icon goes before the window, because its record names that window as the receiver of its
    // messages.
    void TearDown() override {
        RemoveTrayIcon();
        DestroyWindow(window);
        UiLanguage = 0;
    }

    // Takes TrayUpdateMessage from the window's queue within the time.
    bool TakeUpdate(DWORD timeout, MSG* update) {
        // The queue is looked at before the time is checked, so a timeout of 0 still finds a
        // message already posted. The wait is cut into slices of 100 ms, so a missed wake-up
        // delays the next look only briefly. The unsigned subtraction stays right when
        // GetTickCount wraps round.
        const DWORD start = GetTickCount();
        do {
            if (PeekMessageW(update, window, TrayUpdateMessage, TrayUpdateMessage, PM_REMOVE))
                return true;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_POSTMESSAGE);
        } while (GetTickCount() - start < timeout);
        return false;
    }
    // Also removes the message it finds, so it suits checks that expect none.
    bool UpdatePosted(DWORD timeout) {
        MSG update;
        return TakeUpdate(timeout, &update);
    }
    // The real window procedure answers the update, as the message loop would.
    static void Deliver(const MSG& update) {
        // WndProc is called directly because the test window's class uses DefWindowProcW, so
        // dispatching the message would never reach the code under test.
        EXPECT_EQ(WndProc(update.hwnd, update.message, update.wParam, update.lParam), 0);
    }
    // Copies the whole structure, so that a comparison notices a change in any field, including
    // those no test names.
    static std::string RecordBytes() {
        const NOTIFYICONDATAW& record = TrayIconRecord();
        return std::string(reinterpret_cast<const char*>(&record), sizeof(record));
    }

    void ExpectBalloon(const wchar_t* text, const wchar_t* title, DWORD flag) {
        const NOTIFYICONDATAW& record = TrayIconRecord();
        EXPECT_STREQ(record.szInfo, text);
        EXPECT_STREQ(record.szInfoTitle, title);
        EXPECT_STREQ(record.szTip, title);
        // The balloon's icon, and always quiet in the user's quiet time.
        EXPECT_EQ(record.dwInfoFlags, flag | NIIF_RESPECT_QUIET_TIME);
        // With NIF_INFO alone, the modification touches the balloon and leaves the icon, tip and
        // callback message that the shell already has.
        EXPECT_EQ(record.uFlags, static_cast<UINT>(NIF_INFO));
        EXPECT_EQ(record.uTimeout, 15000u);
        EXPECT_EQ(record.cbSize, sizeof(record));
        // From here on the fields are those of the icon added in SetUp. They must survive the
        // balloon, since window and id are how the shell finds the icon to modify.
        EXPECT_EQ(record.hWnd, window);
        EXPECT_EQ(record.uID, TrayIconId);
        EXPECT_EQ(record.uCallbackMessage, TrayCallbackMessage);
        EXPECT_EQ(record.hIcon, addedIcon);
    }

    HWND window = nullptr;
    HICON addedIcon = nullptr;
};

// Anyone may post TrayUpdateMessage; one without an outcome changes no field of
// the record, before or after the balloon, and only modifies the icon with it.
TEST_F(TrayTest, UpdateWithoutAnOutcomeLeavesTheRecord) {
    // The last value has a valid outcome in its low 32 bits and one more bit above them. Code that
    // cut wParam down to 32 bits would take it for TunnelOpened, so the full width has to be
    // compared.
    const WPARAM noOutcome[] = {0, 4, 0x1234, ~WPARAM(0), TunnelOpened | (WPARAM(1) << 32)};
    for (bool afterBalloon : {false, true}) {
        // The second round starts from a record filled by a real outcome. The final ExpectBalloon
        // then shows that this balloon outlasted every bad message.
        if (afterBalloon) {
            EXPECT_EQ(WndProc(window, TrayUpdateMessage, TunnelClosed, 0), 0);
        }
        for (WPARAM wParam : noOutcome) {
            SCOPED_TRACE(testing::Message() << "wParam " << wParam);
            const std::string before = RecordBytes();
            EXPECT_EQ(WndProc(window, TrayUpdateMessage, wParam, 0x5678), 0);
            EXPECT_EQ(RecordBytes(), before);
        }
    }
    ExpectBalloon(L"Quorvex Disconnected", L"Quorvex", NIIF_INFO);
}

class StatusCheckTest : public TrayTest {
  protected:
    // The base SetUp has to be called by name, as this override replaces it. It creates the window
    // that the checks post to, while TearDown is inherited as it is.
    void SetUp() override {
        TrayTest::SetUp();
        ASSERT_EQ(service.port(), ServicePort);
        service.Reset();
    }
    StandIn service;
};

TEST_F(StatusCheckTest, OutcomeTable) {
    const wchar_t* open = L"Quorvex Connected";
    const wchar_t* closed = L"Quorvex Disconnected";
    const wchar_t* missing = L"Quorvex service not loaded, please reinstall";
    const std::string stat = "api/getTunnelStat";
    const BalloonCase cases[] = {
        {Answer(stat, "{\"status\":0}"), closed, NIIF_INFO, "tunnel closed"},
        {Answer(stat, "{\"status\":0.0}"), closed, NIIF_INFO, "tunnel closed"},
        {Answer(stat, "{\"status\":-0}"), closed, NIIF_INFO, "tunnel closed"},
        {Answer(stat, "{\"status\":0,\"other\":[1,2]}"), closed, NIIF_INFO, "tunnel closed"},
        {Answer(stat, std::string("{\"status\":0}\0trailing", 21)), closed, NIIF_INFO,
         "tunnel closed"},
        {Answer(stat, "{\"status\":0}", 201), closed, NIIF_INFO, "tunnel closed"},
        {Answer(stat, "{\"status\":1}"), open, NIIF_INFO, "tunnel opened"},
        {Answer(stat, "{\"status\":2}"), open, NIIF_INFO, "tunnel opened"},
        {Answer(stat, "{\"status\":1}", 400), open, NIIF_INFO, "tunnel opened"},
        {Answer(stat, "{\"status\":\"0\"}"), open, NIIF_INFO, "tunnel opened"},
        {Answer(stat, "{\"status\":false}"), open, NIIF_INFO, "tunnel opened"},
        {Answer(stat, "{\"status\":true}"), open, NIIF_INFO, "tunnel opened"},
        {Answer(stat, "{\"status\":null}"), open, NIIF_INFO, "tunnel opened"},
        {Answer(stat, "{}"), open, NIIF_INFO, "tunnel opened"},
        {Answer(stat, "null"), open, NIIF_INFO, "tunnel opened"},
        {Answer(stat, "{\"status\":0}", 404), missing, NIIF_WARNING, ""},
        {Answer(stat, "{\"status\":0}", 302), missing, NIIF_WARNING, ""},
        {Answer(stat, "{\"status\":0}", 500), missing, NIIF_WARNING, ""},
        {Answer(stat, ""), missing, NIIF_WARNING, ""},
        {Answer(stat, "{\"status\":"), missing, NIIF_WARNING, ""},
        {Answer(stat, "status=0"), missing, NIIF_WARNING, ""},
        {Answer(stat, "[0]"), missing, NIIF_WARNING, ""},
        {Answer(stat, "\"0\""), missing, NIIF_WARNING, ""},
        {Answer(stat, "0"), missing, NIIF_WARNING, ""},
        {Answer(stat, "true"), missing, NIIF_WARNING, ""},
        {{{"method", "GET"}, {"path", stat}, {"action", "close"}}, missing, NIIF_WARNING, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        service.Reset();
        service.Script(c.answer);
        const std::string before = RecordBytes();
        testing::internal::CaptureStdout();
        CheckTunnelOnce({window, TrayUpdateMessage});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.written);
        // The check only posts its outcome: the window thread fills the record.
        EXPECT_EQ(RecordBytes(), before) << "the check wrote the tray record";
        MSG update;
        ASSERT_TRUE(TakeUpdate(0, &update));
        Deliver(update);
        ExpectBalloon(c.text, L"Quorvex", c.flag);
        EXPECT_EQ(ObjectNames(service.Requests()), std::vector<std::string>{"GET " + stat});
    }
}

TEST_F(StatusCheckTest, ChineseTexts) {
    UiLanguage = ChineseLanguageId;
    const std::string stat = "api/getTunnelStat";
    const BalloonCase cases[] = {
        {Answer(stat, "{\"status\":1}"), L"Quorvex\u5df2\u8fde\u63a5", NIIF_INFO, "tunnel opened"},
        {Answer(stat, "{\"status\":0}"), L"Quorvex\u672a\u8fde\u63a5", NIIF_INFO, "tunnel closed"},
        {Answer(stat, "[]"),
         L"Quorvex\u670d\u52a1\u672a\u542f\u52a8\uff0c\u8bf7\u91cd\u65b0\u5b89\u88c5", NIIF_WARNING,
         ""},
    };
    for (const auto& c : cases) {
        service.Reset();
        service.Script(c.answer);
        testing::internal::CaptureStdout();
        CheckTunnelOnce({window, TrayUpdateMessage});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.written);
        MSG update;
        ASSERT_TRUE(TakeUpdate(0, &update));
        Deliver(update);
        ExpectBalloon(c.text, L"Quorvex", c.flag);
    }
}

// The real thread: it waits ten seconds, asks once and posts once.
TEST_F(StatusCheckTest, ThreadChecksOnceAfterTenSeconds) {
    service.Script(Answer("api/getTunnelStat", "{\"status\":1}"));
    const std::string before = RecordBytes();
    testing::internal::CaptureStdout();
    const DWORD start = GetTickCount();
    TunnelOutcomeRecipient recipient = {window, TrayUpdateMessage};
    HANDLE thread = CreateThread(nullptr, 0, TunnelStatusThread, &recipient, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    MSG update;
    ASSERT_TRUE(TakeUpdate(TunnelCheckDelay + 15000, &update));
    const DWORD waited = GetTickCount() - start;
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tunnel opened");
    EXPECT_GE(waited, TunnelCheckDelay - 500);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(RecordBytes(), before) << "the check's thread wrote the tray record";
    Deliver(update);
    ExpectBalloon(L"Quorvex Connected", L"Quorvex", NIIF_INFO);
    EXPECT_FALSE(UpdatePosted(0)) << "a second balloon";
    EXPECT_EQ(service.Requests().size(), 1u);
}

// --- no service at all ----------------------------------------------------------

// Whether anything accepts a TCP connection on 127.0.0.1:port.
bool PortAccepts(WORD port) {
    // If Winsock cannot start, the answer is true, so that WithoutService fails instead of running
    // against a port nobody looked at.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        ADD_FAILURE() << "WSAStartup failed: the port could not be looked at";
        return true;
    }
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted =
        probe != INVALID_SOCKET &&
        connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (probe != INVALID_SOCKET)
        closesocket(probe);
    WSACleanup();
    return accepted;
}

// These are the only in-process runs of the no-service paths: a port that answers fails
// them rather than skipping them, which would show as passed.
class WithoutService : public TrayTest {
  protected:
    // The port is probed first, so a service that is still running stops the test before a window
    // or tray icon is made.
    void SetUp() override {
        ASSERT_FALSE(PortAccepts(ServicePort))
            << "something accepts connections on 127.0.0.1:" << ServicePort
            << ", which these cases need closed (with_service.py --no-service names the holder)";
        TrayTest::SetUp();
    }
};

TEST_F(WithoutService, OperationsEndQuietlyAndTheCheckWarns) {
    testing::internal::CaptureStdout();
    CloseByUser();
    DisconnectOnExit();
    ReportBrand(L"Windows 7 Ultimate");
    CheckTunnelOnce({window, TrayUpdateMessage});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    MSG update;
    ASSERT_TRUE(TakeUpdate(0, &update));
    Deliver(update);
    ExpectBalloon(L"Quorvex service not loaded, please reinstall", L"Quorvex", NIIF_WARNING);
}

} // namespace
