// The browser's user data folder. Not the temporary folder: Storage Sense and Disk Cleanup
// empty it, any program may pass the same path, and TMP/TEMP are the user's to change even
// under an elevated front end. The two integrity levels never share a profile.
#include "webview/user_data_folder.h"

#include <shlobj.h>

#include <cwchar>

namespace {

// Wine reports every token elevated: there only QUORVEX_ELEVATED=1 says so, which can only
// make the front end stricter and is honoured on Windows too. A token that cannot be asked
// counts as elevated.
bool RunsElevated() {
    wchar_t value[2] = {};
    if (GetEnvironmentVariableW(L"QUORVEX_ELEVATED", value, 2) == 1 && value[0] == L'1')
        return true;
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        return false;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return true;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    const bool elevated =
        !GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) ||
        elevation.TokenIsElevated;
    CloseHandle(token);
    return elevated;
}

} // namespace

void FindUserDataFolder(wchar_t (&folder)[MAX_PATH]) {
    folder[0] = L'\0';
    PWSTR local = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local)) ||
        !local) {
        CoTaskMemFree(local);
        return;
    }
    const bool fits = swprintf(folder, MAX_PATH, L"%ls\\Quorvex", local) > 0;
    CoTaskMemFree(local);
    if (!fits) {
        folder[0] = L'\0';
        return;
    }
    CreateDirectoryW(folder, nullptr);
    if (wcscat_s(folder, RunsElevated() ? L"\\WebView2-elevated" : L"\\WebView2") != 0) {
        folder[0] = L'\0';
        return;
    }
    // One that cannot be made (or exists as a file) is left for the runtime to report.
    CreateDirectoryW(folder, nullptr);
}
