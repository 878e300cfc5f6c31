// Stand-in for the system's winbrand.dll, which Wine doesn't have.
// BrandingFormatString replaces %WINDOWS_LONG% by the environment variable
// QUORVEX_FAKE_BRAND and returns a GlobalAlloc block, as the system's does;
// without the variable it returns null. Built without the export as well, to
// stand for a winbrand.dll that lacks it. Loaded into a process while
// QUORVEX_FAKE_BRAND_LOG names a file, it adds its own path to that file as a
// line, so a test sees every copy that was loaded, even one never called.
#include <windows.h>

#include <cwchar>
#include <string>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t log[MAX_PATH], path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"QUORVEX_FAKE_BRAND_LOG", log, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || !GetModuleFileNameW(module, path, MAX_PATH))
        return TRUE;
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return TRUE;
    char line[3 * MAX_PATH + 2];
    int size = WideCharToMultiByte(CP_UTF8, 0, path, -1, line, sizeof line - 1, nullptr, nullptr);
    if (size > 0) {
        line[size - 1] = '\n';
        DWORD written = 0;
        WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
    }
    CloseHandle(file);
    return TRUE;
}

#ifndef FAKE_WINBRAND_WITHOUT_EXPORT

extern "C" __declspec(dllexport) wchar_t* WINAPI BrandingFormatString(const wchar_t* format) {
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(L"QUORVEX_FAKE_BRAND", value, 1024);
    if (!format || length == 0 || length >= 1024)
        return nullptr;
    const std::wstring token = L"%WINDOWS_LONG%";
    std::wstring text = format;
    for (size_t at = text.find(token); at != std::wstring::npos; at = text.find(token, at + length))
        text.replace(at, token.size(), value, length);
    auto* result =
        static_cast<wchar_t*>(GlobalAlloc(GMEM_FIXED, (text.size() + 1) * sizeof(wchar_t)));
    if (result)
        wmemcpy(result, text.c_str(), text.size() + 1);
    return result;
}

#else

// A DLL needs something to export; this is not the formatter.
extern "C" __declspec(dllexport) int WINAPI BrandingUnrelated() {
    return 0;
}

#endif
