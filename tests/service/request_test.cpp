// ServiceClient::Request against the stand-in service on a port of its own.
#include <winsock2.h>

#include "service/service_client.h"
#include "stand_in.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using nlohmann::json;

namespace {

// Longest a request may take when the service never answers, with room for a slow machine.
constexpr DWORD NoAnswerBound = ServiceConnectTimeout + ServiceSendTimeout +
                                ServiceResponseTimeout + ServiceReceiveTimeout + 3000;

class RequestTest : public testing::Test {
  protected:
    void SetUp() override { service.Reset(); }

    // The client lives only for this call, while the tests read the reply afterwards. Body,
    // headers and redirect target must therefore stay valid without the client. A result of 0
    // means the exchange succeeded, which is not yet the same as Answered().
    DWORD Ask(ServiceReply& reply, const wchar_t* path = L"api/probe",
              const wchar_t* verb = L"GET") {
        ServiceClient client;
        client.port = service.port();
        return RequestJson(client, path, verb, reply);
    }

    // Built from the counted length, so zero bytes inside the body are kept; a null body becomes
    // an empty string.
    static std::string Body(const ServiceReply& reply) {
        return reply.body ? std::string(reply.body, reply.length) : std::string();
    }

    StandIn service;
};

// For these statuses httpStatus stays 0: the field is filled just for statuses that are not
// answers.
TEST_F(RequestTest, AnswerStatusesHandOverBodyAndHeaders) {
    for (int status : {200, 201, 400}) {
        SCOPED_TRACE(status);
        service.Script({{"method", "GET"},
                        {"path", "api/probe"},
                        {"status", status},
                        {"body", "{\"status\":1}"}});
        ServiceReply reply;
        EXPECT_EQ(Ask(reply), 0u);
        EXPECT_EQ(reply.httpStatus, 0u);
        ASSERT_TRUE(reply.Answered());
        EXPECT_EQ(Body(reply), "{\"status\":1}");
        // One zero follows the counted bytes and is not part of length, which lets callers use the
        // body as a C string.
        EXPECT_EQ(reply.body[reply.length], '\0');
        ASSERT_NE(reply.headers, nullptr);
        const std::wstring headers = reply.headers;
        // rfind with position 0 can match only at the start, so this checks that the headers begin
        // with the status line.
        EXPECT_EQ(headers.rfind(L"HTTP/1.1 " + std::to_wstring(status), 0), 0u);
        EXPECT_NE(headers.find(L"Content-Type: application/json\r\n"), std::wstring::npos);
    }
}

// The opposite of an answer: a non-zero result, the status in httpStatus and a null body. Status
// 204 is scripted with an empty body because HTTP allows it none.
TEST_F(RequestTest, OtherStatusesAreReportedAndTheirBodyIsNotRead) {
    for (int status : {404, 500, 204, 503}) {
        SCOPED_TRACE(status);
        service.Script({{"method", "GET"},
                        {"path", "api/probe"},
                        {"status", status},
                        {"body", status == 204 ? "" : "{\"code\":404}"}});
        ServiceReply reply;
        EXPECT_NE(Ask(reply), 0u);
        EXPECT_EQ(reply.httpStatus, static_cast<DWORD>(status));
        EXPECT_EQ(reply.body, nullptr);
        EXPECT_FALSE(reply.Answered());
    }
}

// The result is 0 although this is no answer, so callers have to test Answered() and not the
// result alone. A single recorded request shows that the Location was handed over, not fetched.
TEST_F(RequestTest, RedirectionIsNotFollowedAndItsBodyIsHandedOver) {
    for (int status : {301, 302}) {
        SCOPED_TRACE(status);
        service.Reset();
        service.Script({{"method", "GET"},
                        {"path", "api/probe"},
                        {"status", status},
                        {"headers", {{"Location", "/api/elsewhere"}}},
                        {"body", "moved"}});
        ServiceReply reply;
        EXPECT_EQ(Ask(reply), 0u);
        EXPECT_EQ(reply.httpStatus, static_cast<DWORD>(status));
        EXPECT_STREQ(reply.redirectTarget, L"/api/elsewhere");
        EXPECT_EQ(Body(reply), "moved");
        EXPECT_FALSE(reply.Answered());
        const json requests = service.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(ObjectName(requests[0]), "api/probe");
    }
}

// Without a target the redirection gets a result of its own, and neither its status nor its body
// reaches the reply.
TEST_F(RequestTest, RedirectionWithoutLocationIsNoAnswer) {
    service.Script({{"method", "GET"}, {"path", "api/probe"}, {"status", 302}, {"body", "x"}});
    ServiceReply reply;
    EXPECT_EQ(Ask(reply), RedirectUnreadableResult);
    EXPECT_EQ(reply.httpStatus, 0u);
    EXPECT_EQ(reply.body, nullptr);
}

TEST_F(RequestTest, EmptyBodyLeavesReplyBodyNull) {
    service.Script({{"method", "GET"}, {"path", "api/probe"}, {"status", 200}, {"body", ""}});
    ServiceReply reply;
    // A leftover value, so that the 0 expected below must have been written by the request.
    reply.length = 77;
    EXPECT_EQ(Ask(reply), 0u);
    EXPECT_EQ(reply.body, nullptr);
    EXPECT_EQ(reply.length, 0u);
    EXPECT_EQ(reply.httpStatus, 0u);
    // The exchange succeeded, yet an empty body does not count as an answer. This is why an empty
    // state answer makes DisconnectOnExit send nothing more.
    EXPECT_FALSE(reply.Answered());
}

TEST_F(RequestTest, BodyInPiecesArrivesAsOneBuffer) {
    // The first cut falls inside the word "status", so no piece can be read as JSON alone and a
    // lost or reordered piece shows in the text.
    const json pieces = {Base64("{\"sta"), Base64("tus\":"), Base64("1,\"x\":\"abc\"}")};
    // "chunked": Transfer-Encoding chunks; "raw": one Content-Length body sent in parts.
    for (const char* mode : {"chunked", "raw"}) {
        SCOPED_TRACE(mode);
        service.Script({{"method", "GET"},
                        {"path", "api/probe"},
                        {"chunks_b64", pieces},
                        {"chunk_delay", 0.1},
                        {"chunk_mode", mode}});
        ServiceReply reply;
        EXPECT_EQ(Ask(reply), 0u);
        const std::string whole = "{\"status\":1,\"x\":\"abc\"}";
        EXPECT_EQ(Body(reply), whole);
        EXPECT_EQ(reply.length, whole.size());
        ASSERT_NE(reply.body, nullptr);
        EXPECT_EQ(reply.body[reply.length], '\0');
    }
}

// The length counts all five bytes, while C string functions see just "ab". Code that needs the
// full body must go by length.
TEST_F(RequestTest, ZeroByteIsCountedButEndsTheText) {
    service.Script(
        {{"method", "GET"}, {"path", "api/probe"}, {"body_b64", Base64(std::string("ab\0cd", 5))}});
    ServiceReply reply;
    EXPECT_EQ(Ask(reply), 0u);
    EXPECT_EQ(reply.length, 5u);
    EXPECT_EQ(Body(reply), std::string("ab\0cd", 5));
    EXPECT_STREQ(reply.body, "ab");
}

TEST_F(RequestTest, SendsJsonHeadersAndNoBody) {
    for (const wchar_t* verb : {L"GET", L"PUT"}) {
        service.Reset();
        ServiceReply reply;
        Ask(reply, L"api/closeByUser/1", verb);
        const json requests = service.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const json& request = requests[0];
        EXPECT_EQ(request["method"], verb[0] == L'G' ? "GET" : "PUT");
        EXPECT_EQ(ObjectName(request), "api/closeByUser/1");
        EXPECT_EQ(request["http_version"], "HTTP/1.1");
        EXPECT_EQ(HeaderValue(request, "Accept"), "application/json");
        EXPECT_EQ(HeaderValue(request, "Content-Type"), "application/json");
        EXPECT_EQ(HeaderValue(request, "User-Agent"), "Quorvex Windows");
        EXPECT_EQ(request["body"], "");
    }
}

// Far slower than a millisecond, as a loaded machine may be, yet an answer.
TEST_F(RequestTest, SlowAnswerInsideTheTimeOutsIsAnAnswer) {
    service.Script(
        {{"method", "GET"}, {"path", "api/probe"}, {"delay", 0.5}, {"body", "{\"status\":0}"}});
    ServiceReply reply;
    EXPECT_EQ(Ask(reply), 0u);
    EXPECT_TRUE(reply.Answered());
    EXPECT_EQ(Body(reply), "{\"status\":0}");
}

TEST_F(RequestTest, NoAnswerEndsWithinTheTimeOuts) {
    // A silent service has to run into the time-outs, whereas a closed or reset connection may
    // fail at once. All must give a non-zero result and an empty reply.
    for (const char* action : {"hang", "close", "reset"}) {
        SCOPED_TRACE(action);
        service.Script({{"method", "GET"}, {"path", "api/probe"}, {"action", action}});
        ServiceReply reply;
        const DWORD start = GetTickCount();
        EXPECT_NE(Ask(reply), 0u);
        EXPECT_LT(GetTickCount() - start, NoAnswerBound);
        EXPECT_EQ(reply.httpStatus, 0u);
        EXPECT_EQ(reply.body, nullptr);
    }
}

// The body stops after its first part: the read fails at the receive time-out
// and the loop ends instead of asking again.
TEST_F(RequestTest, StalledBodyEndsTheReadLoop) {
    // The second part comes four seconds after the receive time-out would have struck. A loop that
    // asked again could still pick it up and deliver the whole body, which the last check rules
    // out. The script takes seconds, hence the division.
    const double stall = (ServiceReceiveTimeout + 4000) / 1000.0;
    service.Script({{"method", "GET"},
                    {"path", "api/probe"},
                    {"chunks_b64", {Base64("{\"status\""), Base64(":1}")}},
                    {"chunk_delay", stall}});
    ServiceReply reply;
    const DWORD start = GetTickCount();
    // The result is left open: the test fixes the time taken and that the body is not complete,
    // not how a partial body is reported.
    Ask(reply);
    EXPECT_LT(GetTickCount() - start, NoAnswerBound);
    EXPECT_EQ(reply.httpStatus, 0u);
    EXPECT_NE(Body(reply), "{\"status\":1}");
}

// Binding to port 0 lets the system choose a free port, which getsockname then reads back. Closing
// the socket leaves a port with no listener, so a connection to it should be refused.
INTERNET_PORT UnusedPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(probe);
    return ntohs(address.sin_port);
}

TEST(RequestWithoutService, FailsAtConnectionWithoutReply) {
    // Two ways to fail before any reply: a valid session with nobody listening, and a client with
    // no session at all. Both must leave every field of the reply empty.
    ServiceClient down;
    down.port = UnusedPort();
    ServiceClient noSession;
    // Closed before the field is cleared, because afterwards the handle can no longer be reached
    // through the client.
    WinHttpCloseHandle(noSession.session);
    noSession.session = nullptr;
    for (ServiceClient* client : {&down, &noSession}) {
        ServiceReply reply;
        EXPECT_NE(RequestJson(*client, L"api/getTunnelStat", L"GET", reply), 0u);
        EXPECT_EQ(reply.httpStatus, 0u);
        EXPECT_EQ(reply.body, nullptr);
        EXPECT_EQ(reply.headers, nullptr);
    }
}

} // namespace
