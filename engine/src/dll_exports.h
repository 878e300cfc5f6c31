// What a DLL exports, read from its file: nothing of it is loaded or run.
#pragma once

#include <string>

namespace quorvex_engine {

bool HasExport(const std::wstring& path, const char* name);

} // namespace quorvex_engine
