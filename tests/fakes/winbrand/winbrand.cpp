// Stand-in for the system's winbrand.dll, which Wine doesn't have.
// BrandingFormatString replaces %WINDOWS_LONG% by the environment variable
// QUORVEX_FAKE_BRAND and returns a GlobalAlloc block, as the system's does;
// without the variable it returns null. Built without the export as well, to
// stand for a winbrand.dll that lacks it.
#include <windows.h>

#include <cwchar>
#include <string>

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
