// Random replies of the stand-in service against Request (on the stand-in's own
// port), the status check and DisconnectOnExit (on ServicePort; suite Session, run
// under the session lock). Each outcome is the one the reply was built to give,
// and nothing crashes or outlasts the time-outs.
#include "replies.h"
#include "service/service_client.h"
#include "service/service_ops.h"
#include "service/tunnel_status.h"
#include "shell/tray_icon.h"
#include "shell/window.h"
#include "tests/service/stand_in.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using nlohmann::json;
using replies::Kind;
using replies::Meaning;
using replies::Reply;

namespace {

// Longest one request may take when the service never answers.
constexpr DWORD RequestBound = ServiceConnectTimeout + ServiceSendTimeout + ServiceResponseTimeout +
                               ServiceReceiveTimeout + 5000;

// Ends the process with a message when a call outlasts its bound: a hang shows
// as the case that caused it, not as the run's time-out.
class Watchdog {
  public:
    Watchdog(std::string what, DWORD bound) : what_(std::move(what)), bound_(bound) {
        done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
    }
    ~Watchdog() {
        SetEvent(done_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(done_);
    }

  private:
    static DWORD WINAPI Watch(LPVOID self) {
        auto* dog = static_cast<Watchdog*>(self);
        if (WaitForSingleObject(dog->done_, dog->bound_) == WAIT_TIMEOUT) {
            std::fprintf(stderr, "\nHUNG for %lu ms: %s\n", dog->bound_, dog->what_.c_str());
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        return 0;
    }
    std::string what_;
    DWORD bound_;
    HANDLE done_;
    HANDLE thread_;
};

std::vector<std::string> RequestNames(const json& requests) {
    std::vector<std::string> names;
    for (const auto& request : requests)
        names.push_back(request["method"].get<std::string>() + " " + ObjectName(request));
    return names;
}

std::string Shown(const Reply& reply) {
    std::string script = reply.script.dump();
    if (script.size() > 300)
        script = script.substr(0, 300) + "...";
    return reply.what + " " + script;
}

class RandomReplies : public testing::Test {
  protected:
    StandIn service;
};

TEST_F(RandomReplies, Request) {
    replies::Rng rng(20240611);
    int answers = 0, hangs = 0;
    for (int i = 0; i < 400 && !HasFailure(); ++i) {
        const Reply reply = replies::RandomReply(rng, "*", "api/probe", hangs < 3, true);
        hangs += reply.hangs;
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << Shown(reply));
        service.Reset();
        service.Script(reply.script);

        ServiceClient client;
        client.port = service.port();
        ServiceReply got;
        DWORD result;
        const DWORD start = GetTickCount();
        {
            Watchdog dog("Request, case " + std::to_string(i) + ": " + Shown(reply), 30000);
            result = RequestJson(client, L"api/probe", L"GET", got);
        }
        EXPECT_LT(GetTickCount() - start, RequestBound);
        const std::string body = got.body ? std::string(got.body, got.length) : "";

        switch (reply.kind) {
        case Kind::NoReply:
            EXPECT_NE(result, 0u);
            EXPECT_EQ(got.httpStatus, 0u);
            EXPECT_EQ(got.body, nullptr);
            break;
        case Kind::Answer:
        case Kind::Redirect:
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(got.httpStatus, reply.kind == Kind::Redirect ? DWORD(reply.status) : 0u);
            if (reply.kind == Kind::Redirect) {
                EXPECT_EQ(std::wstring(got.redirectTarget),
                          std::wstring(reply.location.begin(), reply.location.end()));
            }
            EXPECT_EQ(got.length, reply.delivered.size());
            EXPECT_TRUE(body == reply.delivered)
                << "body of " << got.length << " bytes differs from the " << reply.delivered.size()
                << " sent";
            if (reply.delivered.empty()) {
                EXPECT_EQ(got.body, nullptr);
            } else if (got.body) {
                EXPECT_EQ(got.body[got.length], '\0');
            }
            ASSERT_NE(got.headers, nullptr);
            EXPECT_EQ(std::wstring(got.headers).find(L" " + std::to_wstring(reply.status) + L" "),
                      std::wstring(got.headers).find(L' '));
            answers += reply.Answered();
            break;
        case Kind::Junk:
            // How lenient WinHTTP is decides the rest; the pieces must still fit together.
            if (got.body) {
                EXPECT_NE(reply.delivered.find(body), std::string::npos);
                EXPECT_EQ(got.body[got.length], '\0');
            }
            break;
        case Kind::RedirectNoLocation:
            EXPECT_EQ(result, RedirectUnreadableResult);
            EXPECT_EQ(got.httpStatus, 0u);
            EXPECT_EQ(got.body, nullptr);
            break;
        case Kind::OtherStatus:
            EXPECT_NE(result, 0u);
            EXPECT_EQ(got.httpStatus, DWORD(reply.status));
            EXPECT_EQ(got.body, nullptr);
            break;
        }
        if (reply.kind != Kind::Junk) {
            EXPECT_EQ(got.Answered(), reply.Answered());
        }
        EXPECT_EQ(RequestNames(service.Requests()), std::vector<std::string>{"GET api/probe"});
    }
    EXPECT_GT(answers, 100);
}

// --- on the service's own port, under the session lock ------------------------

// A message-only window stands in for the main window, as in the service tests.
class Session : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(service.port(), ServicePort) << "needs the stand-in on ServicePort";
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = L"QuorvexRobustnessTest";
        RegisterClassW(&windowClass);
        window = CreateWindowExW(0, L"QuorvexRobustnessTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        RemoveTrayIcon();
        DestroyWindow(window);
        UiLanguage = 0;
    }

    bool TakeUpdate(MSG* update) {
        return PeekMessageW(update, window, TrayUpdateMessage, TrayUpdateMessage, PM_REMOVE);
    }

    StandIn service;
    HWND window = nullptr;
};

DWORD WINAPI CheckThread(LPVOID recipient) {
    CheckTunnelOnce(*static_cast<const TunnelOutcomeRecipient*>(recipient));
    return 0;
}

TEST_F(Session, StatusCheck) {
    replies::Rng rng(77);
    // Added once: under Wine, removing an icon that shows a balloon takes seconds.
    AddTrayIcon(window);
    const HICON icon = TrayIconRecord().hIcon;
    int seen[3] = {};
    for (int i = 0; i < 250 && !HasFailure(); ++i) {
        const Reply reply = replies::RandomReply(rng, "GET", "api/getTunnelStat", i % 100 == 50);
        const bool chinese = i % 3 == 0;
        SCOPED_TRACE(testing::Message()
                     << "case " << i << (chinese ? " (2052): " : ": ") << Shown(reply));
        service.Reset();
        service.Script(reply.script);
        UiLanguage = chinese ? 2052 : 1033;
        const NOTIFYICONDATAW& record = TrayIconRecord();
        NOTIFYICONDATAW before;
        std::memcpy(&before, &record, sizeof before);

        // The check runs on a thread of its own with the default stack, as at start-up.
        testing::internal::CaptureStdout();
        TunnelOutcomeRecipient recipient = {window, TrayUpdateMessage};
        HANDLE thread = CreateThread(nullptr, 0, CheckThread, &recipient, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        if (WaitForSingleObject(thread, RequestBound) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "\nstatus check HUNG: case %d: %s\n", i, Shown(reply).c_str());
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        CloseHandle(thread);
        const std::string written = testing::internal::GetCapturedStdout();

        // The outcome table, from how the reply was made.
        const Meaning meaning = reply.Answered() ? reply.meaning : Meaning::Unreadable;
        seen[static_cast<int>(meaning)]++;
        const wchar_t* text;
        DWORD flag = NIIF_INFO;
        std::string line;
        if (meaning == Meaning::Closed) {
            text = chinese ? L"Quorvex\u672a\u8fde\u63a5" : L"Quorvex Disconnected";
            line = "tunnel closed";
        } else if (meaning == Meaning::Open) {
            text = chinese ? L"Quorvex\u5df2\u8fde\u63a5" : L"Quorvex Connected";
            line = "tunnel opened";
        } else {
            text = chinese ? L"Quorvex\u670d\u52a1\u672a\u542f\u52a8\uff0c\u8bf7\u91cd\u65b0"
                             L"\u5b89\u88c5"
                           : L"Quorvex service not loaded, please reinstall";
            flag = NIIF_WARNING;
        }
        EXPECT_EQ(written, line);
        // The thread only posts its outcome; the window procedure fills the record.
        EXPECT_EQ(std::memcmp(&record, &before, sizeof before), 0);
        MSG update, second;
        ASSERT_TRUE(TakeUpdate(&update));
        EXPECT_FALSE(TakeUpdate(&second));
        WndProc(window, TrayUpdateMessage, update.wParam, update.lParam);
        EXPECT_STREQ(record.szInfo, text);
        EXPECT_EQ(record.dwInfoFlags, flag | NIIF_RESPECT_QUIET_TIME);
        EXPECT_STREQ(record.szInfoTitle, L"Quorvex");
        EXPECT_STREQ(record.szTip, L"Quorvex");
        EXPECT_EQ(record.uFlags, static_cast<UINT>(NIF_INFO));
        EXPECT_EQ(record.uTimeout, 15000u);
        EXPECT_EQ(record.hWnd, window);
        EXPECT_EQ(record.uID, TrayIconId);
        EXPECT_EQ(record.uCallbackMessage, TrayCallbackMessage);
        EXPECT_EQ(record.hIcon, icon);
        EXPECT_EQ(RequestNames(service.Requests()),
                  std::vector<std::string>{"GET api/getTunnelStat"});
    }
    // Every row of the table came up.
    for (int count : seen)
        EXPECT_GT(count, 20);
}

TEST_F(Session, DisconnectOnExit) {
    replies::Rng rng(4242);
    int disconnects = 0;
    for (int i = 0; i < 250 && !HasFailure(); ++i) {
        const Reply state = replies::RandomReply(rng, "GET", "api/getTunnelStat", i == 100);
        const Reply answer = replies::RandomReply(rng, "PUT", "api/disconnectLocation", i == 200);
        SCOPED_TRACE(testing::Message() << "case " << i << ": state " << Shown(state)
                                        << "; disconnect " << Shown(answer));
        service.Reset();
        service.Script(state.script);
        service.Script(answer.script);

        // On this thread, as the window procedure runs it.
        testing::internal::CaptureStdout();
        {
            Watchdog dog("DisconnectOnExit, case " + std::to_string(i) + ": " + Shown(state) +
                             "; " + Shown(answer),
                         2 * RequestBound);
            DisconnectOnExit();
        }
        const std::string written = testing::internal::GetCapturedStdout();

        // A readable closed state, or no answer at all: nothing more. Anything
        // else may hide an open tunnel.
        const bool closeIt = state.Answered() && state.meaning != Meaning::Closed;
        std::vector<std::string> expected = {"GET api/getTunnelStat"};
        std::string line;
        if (closeIt) {
            expected.push_back("PUT api/disconnectLocation");
            line = "close tunnel" + (answer.Answered() ? answer.Text() : "");
            ++disconnects;
        }
        EXPECT_TRUE(written == line)
            << "wrote " << written.size() << " bytes: " << written.substr(0, 200) << "\nexpected "
            << line.size() << " bytes: " << line.substr(0, 200);
        EXPECT_EQ(RequestNames(service.Requests()), expected);
    }
    EXPECT_GT(disconnects, 50);
    EXPECT_LT(disconnects, 200);
}

} // namespace
