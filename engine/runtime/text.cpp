// UTF-8 and UTF-16 conversions, and the CoTaskMem copies the WebView2 interfaces hand out.
#include "text.h"

namespace quorvex_engine {

std::string ToUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                        nullptr, nullptr);
    return out;
}

std::string ToUtf8(LPCWSTR text) {
    return text ? ToUtf8(std::wstring(text)) : std::string();
}

std::wstring ToWide(const std::string& text) {
    if (text.empty())
        return {};
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

LPWSTR CoTaskCopy(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out)
        memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return out;
}

} // namespace quorvex_engine
