// What the engine asks of the system it runs on: Wine's two kinds of path, files, the
// environment, command lines and pipes.
#pragma once

#include <windows.h>

#include <string>

namespace quorvex_engine {

bool RunningUnderWine();
// Under Wine: the Unix path of a Windows path, and the Windows path of a Unix one; empty
// when there is none (or not under Wine).
std::string UnixPath(const std::wstring& windows_path);
std::wstring DosPath(const std::string& unix_path);

bool IsFile(const std::wstring& path);
// An environment variable, or empty.
std::wstring Env(const wchar_t* name);
// A folder and a name in it, with one backslash between.
std::wstring Join(std::wstring folder, const std::wstring& name);
// One argument of a command line, quoted the way CommandLineToArgvW reads it back.
std::wstring QuoteArgument(const std::wstring& argument);

// One line, read byte by byte, without the line end; false at the end of the pipe.
bool ReadLine(HANDLE pipe, std::string& line);
bool WriteAll(HANDLE pipe, const std::string& data);

} // namespace quorvex_engine
