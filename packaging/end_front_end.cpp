// end_front_end.cpp: the installer's custom action that ends a running front end before the
// package replaces or removes quorvex.exe.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <cwchar>

#include "shell/window_ids.h"

namespace {

// Exit tells the service first; its requests give up within about ten seconds.
constexpr DWORD ExitWait = 20000;
constexpr DWORD TerminateWait = 10000;
// The single-instance rule keeps one per session; a few more are look-alikes at most.
constexpr int MaxFrontEnds = 8;

void Report(MSIHANDLE install, INSTALLMESSAGE kind, const wchar_t* text) {
    MSIHANDLE record = MsiCreateRecord(0);
    MsiRecordSetStringW(record, 0, text);
    MsiProcessMessage(install, kind, record);
    MsiCloseHandle(record);
}

void Fail(MSIHANDLE install) {
    Report(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
           L"Quorvex is running and could not be ended. Choose Exit in its tray menu, then run "
           L"the setup again.");
}

} // namespace

// True when the process behind a window of the front end's class runs a quorvex.exe. Class
// names are matched without regard to case and any program may register one, so the class
// alone could pick an unrelated program's window; that one must never be ended.
bool IsFrontEnd(HANDLE process) {
    wchar_t path[MAX_PATH * 2] = {};
    DWORD length = ARRAYSIZE(path);
    if (!QueryFullProcessImageNameW(process, 0, path, &length))
        return false;
    const wchar_t* name = wcsrchr(path, L'\\');
    name = name ? name + 1 : path;
    return _wcsicmp(name, L"quorvex.exe") == 0;
}

// Asks each front end of this session to end through its tray menu's Exit, as the user would,
// and waits for its process to go; one that does not end in time is terminated (its browser
// ends with it). Nothing has been changed yet when this runs, so failing here leaves the
// installed version as it was.
extern "C" __declspec(dllexport) UINT __stdcall EndRunningFrontEnd(MSIHANDLE install) {
    HWND after = nullptr;
    for (int seen = 0; seen < MaxFrontEnds; ++seen) {
        HWND window = FindWindowExW(nullptr, after, WindowClassName, nullptr);
        if (!window)
            return ERROR_SUCCESS;
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        HANDLE process = OpenProcess(
            SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
        if (!process) {
            Fail(install);
            return ERROR_INSTALL_FAILURE;
        }
        if (!IsFrontEnd(process)) {
            // Another program's window: left alone, and the search goes on past it.
            CloseHandle(process);
            after = window;
            continue;
        }
        Report(install, INSTALLMESSAGE_INFO, L"EndRunningFrontEnd: asking Quorvex to exit");
        PostMessageW(window, WM_COMMAND, ExitCommandId, 0);
        DWORD waited = WaitForSingleObject(process, ExitWait);
        if (waited == WAIT_TIMEOUT) {
            Report(install, INSTALLMESSAGE_INFO,
                   L"EndRunningFrontEnd: Quorvex did not exit in time; terminating it");
            TerminateProcess(process, 1);
            waited = WaitForSingleObject(process, TerminateWait);
        }
        CloseHandle(process);
        if (waited != WAIT_OBJECT_0) {
            Fail(install);
            return ERROR_INSTALL_FAILURE;
        }
        // Its window is gone: the search starts again from the top.
        after = nullptr;
    }
    Fail(install);
    return ERROR_INSTALL_FAILURE;
}
