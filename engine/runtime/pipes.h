// Blocking reads and writes of the pipes to the browser and to the window agent.
#pragma once

#include <windows.h>

#include <string>

namespace quorvex_engine {

// One line, read byte by byte, without the line end; false at the end of the pipe.
bool ReadLine(HANDLE pipe, std::string& line);
bool WriteAll(HANDLE pipe, const std::string& data);

} // namespace quorvex_engine
