// proxy_query: prints the LAN connection's proxy settings as WinINet reads them
// back, as one JSON object: {"flags":N,"server":S,"bypass":S,"url":S} (null for
// an option without a value). Exit code 1 when the query itself fails.
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <string>

namespace {

std::string Json(const wchar_t* text) {
    if (!text)
        return "null";
    char utf8[4096] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    std::string out = "\"";
    for (const char* p = utf8; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += *p;
        } else if (c < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += *p;
        }
    }
    return out + "\"";
}

} // namespace

int wmain() {
    INTERNET_PER_CONN_OPTIONW options[4] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof(list);
    list.dwOptionCount = 4;
    list.pOptions = options;
    DWORD length = sizeof(list);
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &length)) {
        fprintf(stderr, "InternetQueryOptionW failed: %lu\n", GetLastError());
        return 1;
    }
    printf("{\"flags\":%lu,\"server\":%s,\"bypass\":%s,\"url\":%s}\n", options[0].Value.dwValue,
           Json(options[1].Value.pszValue).c_str(), Json(options[2].Value.pszValue).c_str(),
           Json(options[3].Value.pszValue).c_str());
    for (int i = 1; i < 4; ++i)
        if (options[i].Value.pszValue)
            GlobalFree(options[i].Value.pszValue);
    return 0;
}
