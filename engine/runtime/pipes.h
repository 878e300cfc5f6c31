// Blocking reads and writes of the pipes to the browser and to the window agent, and the
// overlapped pipe the browser's ends are made from on Windows.
#pragma once

#include <windows.h>

#include <string>

namespace quorvex_engine {

// One line, read byte by byte, without the line end; false at the end of the pipe. Both
// work on a handle opened for overlapped I/O as on any other.
bool ReadLine(HANDLE pipe, std::string& line);
bool WriteAll(HANDLE pipe, const std::string& data);

// 64 random bits in hex: names of pipes and their folders that nobody can guess.
std::wstring RandomName();

// A one-way pipe, our end overlapped and not inherited, the other end inheritable (for a
// child process). `ours_reads`: data flows from the other end to ours.
bool CreateOverlappedPipe(bool ours_reads, HANDLE& ours, HANDLE& theirs);

} // namespace quorvex_engine
