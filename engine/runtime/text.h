// Text between UTF-8 (the DevTools messages, JSON) and UTF-16 (the WebView2 interfaces).
#pragma once

#include <windows.h>

#include <string>

#include <nlohmann/json.hpp>

namespace quorvex_engine {

using json = nlohmann::json;

std::string ToUtf8(const std::wstring& text);
std::string ToUtf8(LPCWSTR text);
std::wstring ToWide(const std::string& text);
// A CoTaskMemAlloc'd copy for strings handed to the caller.
LPWSTR CoTaskCopy(const std::wstring& text);

} // namespace quorvex_engine
