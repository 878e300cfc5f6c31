// One front end per logon session: its mutex, and the running one asked to show itself.
#pragma once
#include <windows.h>

// CreateMutexA, or a test's (which may fail as Windows does for another user's mutex).
extern HANDLE(WINAPI* CreateInstanceMutex)(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR);

// Creates the session's mutex "Local\$Quorvex$" (kept open for the life of the process:
// only its existence matters). True when another front end holds it: it existed already,
// or it can't be opened at all, as when an elevated front end made it.
bool AnotherFrontEndRuns();

// Asks the running front end's window (class QuorvexUI) to show itself, which its own
// thread does as the tray does. False when no such window is found.
bool ShowRunningFrontEnd();
