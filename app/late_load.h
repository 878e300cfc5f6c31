// Letting go of a library the executable loads at its first call (app/late_load.cpp).
#pragma once

// Unloads a delay-imported library (by its import name, e.g. "wininet.dll") that is
// loaded; its next call loads it again. Only for a library that no other thread may be
// calling meanwhile. True when it was loaded and has been let go.
bool UnloadLateLibrary(const char* library);
