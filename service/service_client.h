// The only HTTP client of the front end: a WinHTTP session aimed at the local
// service. Every user builds its own, makes one or two requests and drops it.
#pragma once
#include <windows.h>
#include <winhttp.h>

#include "service/service_address.h"

// Per-phase time-outs of every request, in milliseconds. A loopback service
// answers in milliseconds even under load; the bound matters only when it
// hangs, and the window thread waits that long, so keep them short.
constexpr int ServiceResolveTimeout = 2000;
constexpr int ServiceConnectTimeout = 2000;
constexpr int ServiceSendTimeout = 2000;
constexpr int ServiceReceiveTimeout = 3000;
// The wait for the reply's head; WinHttpSetTimeouts leaves it unbounded under Wine.
constexpr int ServiceResponseTimeout = 3000;

// Sent with every request.
constexpr const wchar_t JsonRequestHeaders[] =
    L"Accept: application/json\r\nContent-Type: application/json\r\n";

// Characters a redirect target buffer handed to Request must hold.
constexpr DWORD RedirectTargetLength = 1024;

// Result of Request for a status it does not accept when the thread's last
// error says nothing (never 0, so the exchange can't pass for a success).
constexpr DWORD UnexpectedStatusResult = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
// Result of Request when a redirection answer's Location can't be read.
constexpr DWORD RedirectUnreadableResult = 500;

struct ServiceClient {
    const wchar_t* host;
    INTERNET_PORT port;
    HINTERNET session;

    ServiceClient();
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // One complete exchange. The body (zero byte appended, length without it)
    // and the raw headers are the caller's to release with free(). replyBody
    // and httpStatus are written only as described in service_client.cpp, so
    // callers set them to null and 0 first; replyHeaders, redirectTarget
    // (RedirectTargetLength characters) and httpStatus may be null.
    DWORD Request(const wchar_t* path, const wchar_t* verb, const wchar_t* headers,
                  char** replyBody, DWORD* replyLength, wchar_t** replyHeaders,
                  wchar_t* redirectTarget, DWORD* httpStatus);
};

// The reply variables of one Request as every user of the service keeps them;
// the buffers are released when it goes out of scope.
struct ServiceReply {
    char* body = nullptr;
    DWORD length = 0;
    wchar_t* headers = nullptr;
    wchar_t redirectTarget[RedirectTargetLength] = {};
    DWORD httpStatus = 0;

    ServiceReply() = default;
    ~ServiceReply();
    ServiceReply(const ServiceReply&) = delete;
    ServiceReply& operator=(const ServiceReply&) = delete;

    // An answer is a reply with a body and no status that Request reports.
    bool Answered() const { return httpStatus == 0 && body; }
};

// client.Request with all of reply's variables and JsonRequestHeaders.
DWORD RequestJson(ServiceClient& client, const wchar_t* path, const wchar_t* verb,
                  ServiceReply& reply);
