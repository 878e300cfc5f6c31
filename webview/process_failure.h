// What the front end does when a browser process fails: bring the browser back, reload the
// page, or after too many failures give up and say what is needed.
#pragma once
#include <windows.h>

#include <WebView2.h>

// The third failure within a minute is not recovered from: the attempts stop there, the
// view is closed and the runtime notice takes its place.
constexpr int MaxFailuresPerWindow = 3;
constexpr ULONGLONG FailureWindowMs = 60000;

// The clock the failures are counted by (GetTickCount64, or a test's).
extern ULONGLONG(WINAPI* FailureClock)();

// The ProcessFailed handler of the view of generation `generation`.
HRESULT OnProcessFailed(unsigned generation, ICoreWebView2ProcessFailedEventArgs* args);
