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

// A browser that exited, or a bring-up that ended without a view (the browser ended while
// the environment or the controller was made): counted as one failure, and the browser
// brought up again unless that is one too many.
void RecoverBrowser();
