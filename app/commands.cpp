// The command-line modes: each word, its arguments and the proxy or brand operation it runs.
#include "app/commands.h"

#include <cwchar>

#include "proxy/proxy_platform.h"
#include "proxy/proxy_settings.h"
#include "service/service_ops.h"

namespace {

bool IsWord(const wchar_t* argument, const wchar_t* word) {
    // Exact: same case, same length (the comparison runs through the null).
    return std::wcscmp(argument, word) == 0;
}

void RunBrand() {
    if (wchar_t* brandName = GetBrandName()) {
        ReportBrand(brandName);
        FreeBrandName(brandName);
    }
}

// Writes flags plus the given string options to every connection. The strings
// stay in the argument vector: no copies, no checks.
void RunProxySetting(DWORD flags, const DWORD* stringOptions, wchar_t* const* values,
                     DWORD stringCount) {
    const DWORD optionCount = 1 + stringCount;
    INTERNET_PER_CONN_OPTIONW* options = AllocateProxyOptions(optionCount);
    if (!options)
        return; // only when a test's exitProcess came back
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[0].Value.dwValue = flags;
    for (DWORD i = 0; i < stringCount; ++i) {
        options[1 + i].dwOption = stringOptions[i];
        options[1 + i].Value.pszValue = values[i];
    }

    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof(list);
    list.dwOptionCount = optionCount;
    list.dwOptionError = 0;
    list.pOptions = options;
    // The status is not passed on: failures show only in the error lines.
    ApplyProxyOptionsToAll(&list);
    FreeProxyOptions(options);
}

} // namespace

bool DispatchCommand(int argumentCount, wchar_t** arguments) {
    switch (argumentCount) {
    case 2:
        if (IsWord(arguments[1], L"brand")) {
            RunBrand();
            return true;
        }
        if (IsWord(arguments[1], L"off")) {
            SetProxyDirect();
            return true;
        }
        return false;
    case 3:
        if (IsWord(arguments[1], L"pac")) {
            const DWORD option[] = {INTERNET_PER_CONN_AUTOCONFIG_URL};
            RunProxySetting(PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL, option, arguments + 2,
                            1);
            return true;
        }
        return false;
    case 4:
        if (IsWord(arguments[1], L"global")) {
            const DWORD option[] = {INTERNET_PER_CONN_PROXY_SERVER, INTERNET_PER_CONN_PROXY_BYPASS};
            RunProxySetting(PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, option, arguments + 2, 2);
            return true;
        }
        return false;
    default:
        return false;
    }
}
