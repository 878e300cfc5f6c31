// Paths between Windows and the Unix side under Wine, and the small file, environment and
// process helpers that the engine and its tests share.
#pragma once

#include <windows.h>

#include <string>

namespace quorvex_engine {

bool RunningUnderWine();
// Under Wine: a Windows path's Unix path, and back; empty when there is none (or not Wine).
std::string UnixPath(const std::wstring& windows_path);
std::wstring DosPath(const std::string& unix_path);

// An environment variable's value, or empty.
std::wstring Env(const wchar_t* name);
bool IsFile(const std::wstring& path);
// A name in a folder, with one separator between them.
std::wstring Join(std::wstring folder, const std::wstring& name);

// Under Wine: starts a Unix program by its Unix path, with `command` as its command line
// (argument 0 first), and does not wait for it.
bool StartUnixProgram(const std::string& program, std::wstring command, DWORD flags);

} // namespace quorvex_engine
