// The single-instance rule: the session's mutex and the request to the running front end.
#include "app/single_instance.h"

#include "shell/window.h"
#include "shell/window_ids.h"

#include <cwchar>

HANDLE(WINAPI* CreateInstanceMutex)(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR) = CreateMutexA;

namespace {

const char InstanceMutexName[] = "Local\\$Quorvex$";

} // namespace

bool AnotherFrontEndRuns() {
    const HANDLE mutex = CreateInstanceMutex(nullptr, FALSE, InstanceMutexName);
    const DWORD error = GetLastError();
    // A standard user's start can't open the mutex of an elevated front end: that one runs.
    return error == ERROR_ALREADY_EXISTS || (!mutex && error == ERROR_ACCESS_DENIED);
}

bool ShowRunningFrontEnd() {
    wchar_t className[256] = {};
    const int nameLength = static_cast<int>(wcslen(WindowClassName));
    for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
        if (GetClassNameW(window, className, 256) != nameLength ||
            wcscmp(className, WindowClassName) != 0)
            continue;
        // This start came from the user, so it may hand the foreground on; the window's
        // thread then shows itself, and its WndProc keeps its own state right.
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        AllowSetForegroundWindow(process);
        PostMessageW(window, ShowRequestMessage(), 0, 0);
        return true;
    }
    return false;
}
