// WriteDiagnostic: the service lines on standard output.
#pragma once
#include <cstdio>

// Writes a diagnostic text to standard output at once, without a line end:
// the process may end right after, and the stream is usually a file.
inline void WriteDiagnostic(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}
