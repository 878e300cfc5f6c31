// Wine's path conversions, the environment and file helpers, and the start of a Unix program.
#include "wine_paths.h"

namespace quorvex_engine {

namespace {

using UnixNameFn = char*(CDECL*)(LPCWSTR);
using DosNameFn = WCHAR*(CDECL*)(LPCSTR);

// Wine's own exports, absent on Windows.
UnixNameFn UnixNameFunction() {
    static auto fn = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    return fn;
}

DosNameFn DosNameFunction() {
    static auto fn = reinterpret_cast<DosNameFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    return fn;
}

} // namespace

// ntdll's version export is what every Wine has and Windows never has.
bool RunningUnderWine() {
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

std::string UnixPath(const std::wstring& windows_path) {
    UnixNameFn fn = UnixNameFunction();
    if (!fn)
        return {};
    char* name = fn(windows_path.c_str());
    if (!name)
        return {};
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

std::wstring DosPath(const std::string& unix_path) {
    DosNameFn fn = DosNameFunction();
    if (!fn)
        return {};
    WCHAR* name = fn(unix_path.c_str());
    if (!name)
        return {};
    std::wstring out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

std::wstring Env(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, ARRAYSIZE(buffer));
    return n && n < ARRAYSIZE(buffer) ? std::wstring(buffer, n) : std::wstring();
}

bool IsFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Join(std::wstring folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    return folder + name;
}

bool StartUnixProgram(const std::string& program, std::wstring command, DWORD flags) {
    std::wstring path = DosPath(program);
    if (path.empty())
        return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                        &startup, &process))
        return false;
    if (process.hThread)
        CloseHandle(process.hThread);
    if (process.hProcess)
        CloseHandle(process.hProcess);
    return true;
}

} // namespace quorvex_engine
