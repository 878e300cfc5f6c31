// Text conversions between the program's UTF-16 and the browser's UTF-8.
#pragma once

#include <windows.h>

#include <string>

namespace quorvex_engine {

std::string ToUtf8(const std::wstring& text);
std::string ToUtf8(LPCWSTR text);
std::wstring ToWide(const std::string& text);
// A CoTaskMemAlloc'd copy for strings handed to the caller.
LPWSTR CoTaskCopy(const std::wstring& text);

} // namespace quorvex_engine
