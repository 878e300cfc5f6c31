// The one tunnel status check after start, and how each of its outcomes is told.
#pragma once
#include <windows.h>

#include "texts/texts.h"

// How long after start the tunnel is checked, in milliseconds.
constexpr DWORD TunnelCheckDelay = 10000;

// What the one check found. It travels to the window as the wParam of
// TrayUpdateMessage, so the window thread alone writes the tray record;
// 0 and any other value carry no outcome.
enum TunnelOutcome : WPARAM {
    TunnelOpened = 1,
    TunnelClosed = 2,
    NoServiceAnswer = 3,
};

// How an outcome is told: the balloon's text and icon, and the check's line on standard
// output (none when the service gave no usable answer).
struct TunnelOutcomeReport {
    TunnelOutcome outcome;
    const LocalizedText* balloon;
    DWORD balloonFlag;
    const char* diagnostic;
};

// The report of an outcome; nullptr for a value that is none.
const TunnelOutcomeReport* FindTunnelOutcome(WPARAM outcome);

// Checks the tunnel once, ten seconds after start, and hands the outcome to the window
// whose handle is the thread's parameter.
DWORD WINAPI TunnelStatusThread(LPVOID window);

// The check itself, without the wait: asks the service, writes its line and
// posts TrayUpdateMessage with the outcome to `window`.
void CheckTunnelOnce(HWND window);
