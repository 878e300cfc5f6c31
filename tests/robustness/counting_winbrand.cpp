// A winbrand.dll that only counts: BrandingFormatString notes each call and the
// pattern it got, and gives no name, so the brand command sends nothing.
#include <windows.h>

#include <cwchar>

namespace {
LONG calls = 0;
wchar_t lastPattern[128] = {};
} // namespace

extern "C" __declspec(dllexport) wchar_t* WINAPI BrandingFormatString(const wchar_t* format) {
    InterlockedIncrement(&calls);
    wcsncpy_s(lastPattern, 128, format ? format : L"(null)", _TRUNCATE);
    return nullptr;
}

extern "C" __declspec(dllexport) LONG WINAPI CountedBrandCalls(const wchar_t** pattern) {
    if (pattern)
        *pattern = lastPattern;
    return calls;
}
