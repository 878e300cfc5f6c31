// DispatchCommand: the command-line modes off, pac, global and brand.
#pragma once
#include <windows.h>

// Runs the command named on the command line, if any. True when a command was
// recognised and has run; the caller keeps and frees the argument vector.
bool DispatchCommand(int argumentCount, wchar_t** arguments);
