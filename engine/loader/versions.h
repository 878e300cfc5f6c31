// Browser versions: four dot-separated numbers, read from text, compared, and asked of a
// browser's file or, under Wine, of the Unix program itself.
#pragma once

#include <windows.h>

#include <string>

namespace quorvex_engine {

// Up to four dot-separated numbers, then the end or a space (a channel name may follow);
// returns how many numbers were read, 0 when the text is not a version.
int ParseVersion(const wchar_t* text, unsigned (&parts)[4]);
// -1, 0 or 1.
int CompareVersions(const unsigned (&a)[4], const unsigned (&b)[4]);
// A file's four-part version from its version resource, or empty.
std::wstring FileVersion(const std::wstring& path);
// How long a Unix program is given to tell its version, and how often its answer is looked
// for.
constexpr DWORD kUnixVersionWait = 10000;
constexpr DWORD kUnixVersionPoll = 20;
// Under Wine: what a Unix program says of its version (`--version`), waiting for up to
// kUnixVersionWait; or empty.
std::wstring UnixProgramVersion(const std::wstring& program);
// The same without a wait, for a caller that looks again later: starts the program, its
// answer into a file of its own (the file's name, or empty); then true once the answer is
// in (`version`, empty when it tells none) and the file gone, false while it is still to
// come. A caller that gives up deletes the file.
std::wstring StartUnixProgramVersion(const std::wstring& program);
bool ReadUnixProgramVersion(const std::wstring& file, std::wstring& version);

} // namespace quorvex_engine
