// The tests' client of the stand-in service's control API, and the helpers for its records.
#include "stand_in.h"

#include "service/service_address.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>

namespace {

const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

INTERNET_PORT PortFromEnvironment() {
    wchar_t text[16] = {};
    if (!GetEnvironmentVariableW(L"QUORVEX_SERVICE_PORT", text, 16))
        return ServicePort;
    return static_cast<INTERNET_PORT>(_wtoi(text));
}

} // namespace

StandIn::StandIn() : port_(PortFromEnvironment()) {
    session_ = WinHttpOpen(L"service tests", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
    WinHttpSetTimeouts(session_, 10000, 10000, 10000, 10000);
}

StandIn::~StandIn() {
    if (session_)
        WinHttpCloseHandle(session_);
}

void StandIn::Reset() {
    Control(L"POST", L"reset", "{}");
}

void StandIn::Script(const nlohmann::json& answer) {
    Control(L"POST", L"script", answer.dump());
}

nlohmann::json StandIn::Requests() {
    nlohmann::json requests =
        Control(L"GET", L"requests", "").value("requests", nlohmann::json::array());
    for (auto& request : requests)
        request["body"] = FromBase64(request.value("body_b64", ""));
    return requests;
}

nlohmann::json StandIn::State() {
    return Control(L"GET", L"state", "");
}

void StandIn::SetState(const nlohmann::json& values) {
    Control(L"POST", L"state", values.dump());
}

bool StandIn::Reachable() {
    return !Control(L"GET", L"state", "", true).empty();
}

nlohmann::json StandIn::Control(const wchar_t* verb, const wchar_t* route, const std::string& body,
                                bool quiet) {
    const std::wstring path = std::wstring(L"/__control/") + route;
    HINTERNET connection = WinHttpConnect(session_, L"127.0.0.1", port_, 0);
    HINTERNET request =
        connection ? WinHttpOpenRequest(connection, verb, path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                   : nullptr;
    std::string reply;
    DWORD status = 0;
    if (request &&
        WinHttpSendRequest(request, L"Content-Type: application/json\r\n", static_cast<DWORD>(-1),
                           const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                           static_cast<DWORD>(body.size()), 0) &&
        WinHttpReceiveResponse(request, nullptr)) {
        DWORD size = sizeof(status);
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        char chunk[4096];
        DWORD got = 0;
        while (WinHttpReadData(request, chunk, sizeof(chunk), &got) && got > 0)
            reply.append(chunk, got);
    }
    if (request)
        WinHttpCloseHandle(request);
    if (connection)
        WinHttpCloseHandle(connection);
    if (status != 200) {
        if (quiet)
            return nlohmann::json::object();
        ADD_FAILURE() << "stand-in service on port " << port_ << ": " << route << " answered "
                      << status << " " << reply;
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(reply, nullptr, false);
}

std::string Base64(const std::string& bytes) {
    std::string text;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                           (unsigned char)bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text += Alphabet[(v >> shift) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size())
            v |= (unsigned char)bytes[i + 1] << 8;
        text += Alphabet[(v >> 18) & 63];
        text += Alphabet[(v >> 12) & 63];
        text += i + 1 < bytes.size() ? Alphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::string FromBase64(const std::string& text) {
    std::string bytes;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const char* at = strchr(Alphabet, c);
        if (c == '=' || !c || !at)
            break;
        value = value << 6 | static_cast<unsigned>(at - Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return bytes;
}

std::string ObjectName(const nlohmann::json& request) {
    std::string path = request.value("path", "");
    return !path.empty() && path[0] == '/' ? path.substr(1) : path;
}

std::string HeaderValue(const nlohmann::json& request, const std::string& name) {
    for (const auto& header : request.value("headers", nlohmann::json::array())) {
        const std::string key = header[0];
        if (_stricmp(key.c_str(), name.c_str()) == 0)
            return header[1];
    }
    return "";
}

std::wstring ExecutableFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\'));
}
