// ServiceClient::Request: one WinHTTP exchange with the local service, bounded in time.
#include "service/service_client.h"

#include <cstdlib>
#include <cwchar>

namespace {

// Closes the exchange's handles on every way out of Request.
struct ExchangeHandles {
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    // The request goes before the connection it was opened on. The session is not held here: it
    // belongs to the ServiceClient and serves its next Request.
    ~ExchangeHandles() {
        if (request)
            WinHttpCloseHandle(request);
        if (connection)
            WinHttpCloseHandle(connection);
    }
};

// The Location of a redirection answer, copied into redirectTarget when given.
// False when the answer has none or it can't be read.
bool ReadLocation(HINTERNET request, wchar_t* redirectTarget) {
    DWORD size = 0;
    // Asks for the size only. With no buffer, a Location that exists fails with
    // ERROR_INSUFFICIENT_BUFFER and sets size in bytes; any other outcome means there is nothing
    // to read.
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    auto* location = static_cast<wchar_t*>(calloc(size + sizeof(wchar_t), 1));
    if (!location)
        return false;
    const bool read =
        WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location,
                            &size, WINHTTP_NO_HEADER_INDEX);
    // A target longer than 1023 characters is cut to fit, and the result is still true.
    if (read && redirectTarget)
        wcsncpy_s(redirectTarget, RedirectTargetLength, location, _TRUNCATE);
    free(location);
    return read;
}

// Hands the raw header block to *replyHeaders. Non-zero when no reply came.
DWORD ReadRawHeaders(HINTERNET request, wchar_t** replyHeaders) {
    DWORD size = 0;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX)) {
        const DWORD error = GetLastError();
        // Any other error means there are no headers to size, as when no reply arrived; it becomes
        // the result of Request.
        if (error != ERROR_INSUFFICIENT_BUFFER)
            return error;
    }
    auto* text = static_cast<wchar_t*>(calloc(size + sizeof(wchar_t), 1));
    // From here on a failure only leaves *replyHeaders as it was; the exchange itself still counts
    // as done.
    if (!text)
        return 0;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            text, &size, WINHTTP_NO_HEADER_INDEX)) {
        // After a successful query size is in bytes without the terminator: 120 bytes are 60
        // characters, so the zero goes to index 60.
        text[size / sizeof(wchar_t)] = 0;
        *replyHeaders = text;
    } else {
        free(text);
    }
    return 0;
}

// Reads the whole body; returns it zero-terminated (null when empty).
char* ReadBody(HINTERNET request, DWORD* readCount) {
    char* buffer = nullptr;
    DWORD count = 0;
    // A failure ends the loop just as the end of the body does, and what was read until then is
    // returned.
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available) || available == 0)
            break;
        // The extra byte is for the final zero: 100 bytes held and 50 available ask for 151. If
        // realloc fails, the old block stays valid and is still returned.
        auto* grown = static_cast<char*>(realloc(buffer, count + available + 1));
        if (!grown)
            break;
        buffer = grown;
        DWORD got = 0;
        // A read that fails or brings nothing would do the same again.
        if (!WinHttpReadData(request, buffer + count, available, &got) || got == 0)
            break;
        count += got;
    }
    *readCount = count;
    // A block may exist even with nothing read, when the first read failed.
    if (count == 0) {
        free(buffer);
        return nullptr;
    }
    buffer[count] = 0;
    return buffer;
}

} // namespace

ServiceClient::ServiceClient() : host(ServiceHost), port(ServicePort) {
    // The service is on this machine: never through the machine's WinHTTP proxy (netsh
    // winhttp set proxy) or http_proxy, which would take the requests elsewhere.
    session = WinHttpOpen(L"Quorvex Windows", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
    WinHttpSetTimeouts(session, ServiceResolveTimeout, ServiceConnectTimeout, ServiceSendTimeout,
                       ServiceReceiveTimeout);
    DWORD responseTimeout = ServiceResponseTimeout;
    WinHttpSetOption(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                     sizeof(responseTimeout));
}

ServiceClient::~ServiceClient() {
    if (session)
        WinHttpCloseHandle(session);
}

// Returns 0 when the exchange went through, otherwise an error code. Statuses 200, 201 and 400
// leave *httpStatus untouched, which is why it must start at 0: a non-zero value afterwards marks
// a redirection or an unaccepted status.
DWORD ServiceClient::Request(const wchar_t* path, const wchar_t* verb, const wchar_t* headers,
                             char** replyBody, DWORD* replyLength, wchar_t** replyHeaders,
                             wchar_t* redirectTarget, DWORD* httpStatus) {
    ExchangeHandles handles;
    handles.connection = WinHttpConnect(session, host, port, 0);
    if (!handles.connection)
        return GetLastError();
    handles.request =
        WinHttpOpenRequest(handles.connection, verb, path, nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_BYPASS_PROXY_CACHE);
    if (!handles.request)
        return GetLastError();
    HINTERNET request = handles.request;

    WinHttpAddRequestHeaders(request, headers, static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD);
    // Without this WinHTTP would follow a redirection itself and the 301 and 302 cases below would
    // not see it. A caller that passes no redirectTarget keeps WinHTTP's default handling.
    if (redirectTarget) {
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
        DWORD feature = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature));
    }
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0))
        return GetLastError();
    // A reply that never came shows in the header queries below.
    WinHttpReceiveResponse(request, nullptr);

    DWORD status = 0;
    DWORD statusSize = sizeof(status);
    // When this query fails there is no status to judge, so the switch is skipped and *httpStatus
    // stays as it was.
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                            WINHTTP_NO_HEADER_INDEX)) {
        switch (status) {
        case 200:
        case 201:
        case 400: // the service's refusals come as JSON too
            break;
        case 301:
        case 302: // not followed; its body is handed over like any other
            // Runs before *httpStatus is set, so an unreadable Location is reported by the result
            // alone.
            if (!ReadLocation(request, redirectTarget))
                return RedirectUnreadableResult;
            if (httpStatus)
                *httpStatus = status;
            break;
        default: {
            // Read before other calls can change it. With a last error of 0, a 404 gives
            // UnexpectedStatusResult; either way the result is non-zero and neither headers nor
            // body are read.
            const DWORD error = GetLastError();
            if (httpStatus)
                *httpStatus = status;
            return error ? error : UnexpectedStatusResult;
        }
        }
    }

    if (replyHeaders) {
        if (const DWORD error = ReadRawHeaders(request, replyHeaders))
            return error;
    }

    DWORD readCount = 0;
    char* body = ReadBody(request, &readCount);
    // The body passes to the caller or is freed here. An empty one leaves *replyBody untouched,
    // while the length is still written as 0.
    if (body && replyBody)
        *replyBody = body;
    else
        free(body);
    if (replyLength)
        *replyLength = readCount;
    return 0;
}

// One reply serves one Request: a second would overwrite these pointers without freeing the first
// buffers.
ServiceReply::~ServiceReply() {
    free(body);
    free(headers);
}

DWORD RequestJson(ServiceClient& client, const wchar_t* path, const wchar_t* verb,
                  ServiceReply& reply) {
    // A fresh reply supplies the nulls and zeros that Request expects. Callers may then ask
    // Answered() instead of checking the result: a 400 with a body counts as answered, a 302 does
    // not even though its body is kept.
    return client.Request(path, verb, JsonRequestHeaders, &reply.body, &reply.length,
                          &reply.headers, reply.redirectTarget, &reply.httpStatus);
}
