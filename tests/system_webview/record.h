// One line per call, appended to the file QUORVEX_DOUBLE_LOG names: tab-separated
// key=value fields, shared by the WebView2 doubles and the host that calls them.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

inline std::wstring PointerText(const void* pointer) {
    wchar_t text[32];
    swprintf(text, 32, L"%p", pointer);
    return text;
}

inline std::wstring TextOrNull(PCWSTR text) {
    return text ? std::wstring(text) : std::wstring(L"(null)");
}

inline std::wstring TempPathText() {
    wchar_t temp[MAX_PATH] = {};
    DWORD n = GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small; both
    // give an empty string.
    return n && n < MAX_PATH ? std::wstring(temp, n) : std::wstring();
}

inline void Record(const std::wstring& line) {
    wchar_t path[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"QUORVEX_DOUBLE_LOG", path, MAX_PATH);
    // With the variable unset or its path too long, nothing is recorded and the caller carries on
    // as usual.
    if (!n || n >= MAX_PATH)
        return;
    std::wstring text = line + L"\n";
    // The length is passed explicitly, so neither call counts or writes a terminating NUL into the
    // log.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], size,
                        nullptr, nullptr);
    // Append-only access puts the line at the current end of the file, and the sharing flags let
    // other processes hold it open meanwhile.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
}
