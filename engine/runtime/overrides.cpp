// The environment and policy settings of WebView2, the executable they are keyed by, and
// whether an elevated host may take them.
#include "overrides.h"
#include "wine_paths.h"

#include <windows.h>
#include <shlobj.h>

namespace quorvex_engine {

namespace {

const wchar_t kPolicyRoot[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

// A policy value as text (a number is read as its decimal text), or "".
std::wstring PolicyText(HKEY root, const std::wstring& key, const wchar_t* value) {
    DWORD number = 0, size = sizeof number;
    if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &number, &size) ==
        ERROR_SUCCESS)
        return std::to_wstring(number);
    return RegistryText(root, key, value, 0);
}

// A token that cannot be asked counts as elevated: the strict side.
bool TokenElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return true;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool elevated =
        !GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) ||
        elevation.TokenIsElevated;
    CloseHandle(token);
    return elevated;
}

} // namespace

// Not cached: the tests turn the rule on and off in one process, and it is asked only
// while an environment is being made.
bool ElevatedHost() {
    if (Env(L"QUORVEX_ELEVATED") == L"1")
        return true;
    return !RunningUnderWine() && TokenElevated();
}

std::wstring HostDataFolder() {
    PWSTR local = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local)) ||
        !local) {
        CoTaskMemFree(local);
        return {};
    }
    std::wstring folder = std::wstring(local) + L"\\Quorvex";
    CoTaskMemFree(local);
    CreateDirectoryW(folder.c_str(), nullptr);
    folder += ElevatedHost() ? L"\\WebView2-elevated" : L"\\WebView2";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::wstring HostVariable(const wchar_t* name) {
    return ElevatedHost() ? std::wstring() : Env(name);
}

std::wstring RegistryText(HKEY root, const std::wstring& key, const wchar_t* value, REGSAM view) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
        return {};
    std::wstring text;
    DWORD size = 0;
    if (RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &size) ==
            ERROR_SUCCESS &&
        size >= sizeof(wchar_t)) {
        text.resize(size / sizeof(wchar_t));
        if (RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, &text[0], &size) ==
            ERROR_SUCCESS)
            text.resize(wcslen(text.c_str()));
        else
            text.clear();
    }
    RegCloseKey(opened);
    return text;
}

std::wstring ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (!n)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring ExecutableFolder() {
    std::wstring path = ExecutablePath();
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring ExecutableName() {
    std::wstring path = ExecutablePath();
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// One of the published loader's settings: the environment variable, else the policy value
// for this executable or for every program ("*"), machine-wide before the user's. Empty when
// none is set. Elevated, as the runtime does since version 150: the machine's policy alone.
std::wstring LoaderOverride(const wchar_t* variable, const wchar_t* policy) {
    const bool elevated = ElevatedHost();
    std::wstring value = elevated ? std::wstring() : Env(variable);
    if (!value.empty())
        return value;
    const std::wstring exe = ExecutableName();
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        if (elevated && root == HKEY_CURRENT_USER)
            continue;
        for (const wchar_t* name : {exe.c_str(), L"*"}) {
            value = PolicyText(root, kPolicyRoot + std::wstring(policy), name);
            if (!value.empty())
                return value;
        }
    }
    return {};
}

} // namespace quorvex_engine
