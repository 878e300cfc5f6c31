// What the front end does when a browser process fails: bring the browser back, reload the
// page, or after too many failures give up and say so.
#pragma once
#include <windows.h>

#include <WebView2.h>

// The third failure within a minute is not recovered from: the attempts stop there, the
// view is closed and a notice takes its place, until the user asks for the page again.
constexpr int MaxFailuresPerWindow = 3;
constexpr ULONGLONG FailureWindowMs = 60000;
// A renderer that stays unresponsive is reported again and again (WebView2: every 15 s or
// so). One hang is one failure, and only once it has lasted this long since its first
// report; a hang with no report for HangEndedAfterMs, or whose page loaded, has ended by
// itself and is none.
constexpr ULONGLONG HangFailureAfterMs = 30000;
constexpr ULONGLONG HangEndedAfterMs = 20000;
// The reports keep the browser's cadence, but each reaches the window thread a little late
// (a busy thread, a menu's loop), so the third report at 15-s steps can be seen a moment
// short of 30 s after the first. The hang began seconds before its first report anyway.
constexpr ULONGLONG HangReportSlackMs = 2000;

// The clock the failures are counted by (GetTickCount64, or a test's).
extern ULONGLONG(WINAPI* FailureClock)();

// The ProcessFailed handler of the view of generation `generation`.
HRESULT OnProcessFailed(unsigned generation, ICoreWebView2ProcessFailedEventArgs* args);

// A browser that exited, or a bring-up that ended without a view (the browser ended while
// the environment or the controller was made): counted as one failure, and the browser
// brought up again unless that is one too many.
void RecoverBrowser();

// The page answered (a load completed): a hang under way has ended.
void PageAnswered();
// Forgets the failures and any hang: a new bring-up, or the user asking for the page again.
void ForgetFailures();

// Whether the attempts have stopped after too many failures (the tray menu then offers
// BringPageBack).
bool GaveUpOnBrowser();
// The user asks for the page again after the front end gave up: the notice goes and a new
// environment is made, with a fresh count of failures.
void BringPageBack();
