// The one tunnel status check after start, and how each of its outcomes is told.
#pragma once
#include <windows.h>

#include "texts/texts.h"

// How long after start the tunnel is checked, in milliseconds.
constexpr DWORD TunnelCheckDelay = 10000;

// What the one check found. It travels to the window as the wParam of the recipient's
// message, so the window thread alone writes the tray record; 0 and any other value carry
// no outcome.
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

// Where the check hands its outcome over: `message` posted to `window`, the outcome in
// wParam. The caller chooses both, so the message's number stays with the window's owner.
struct TunnelOutcomeRecipient {
    HWND window;
    UINT message;
};

// Checks the tunnel once, ten seconds after start, and hands the outcome to the
// TunnelOutcomeRecipient the thread's parameter points at, which must outlive the thread.
DWORD WINAPI TunnelStatusThread(LPVOID recipient);

// The check itself, without the wait: asks the service, writes its line and
// posts the recipient's message with the outcome.
void CheckTunnelOnce(const TunnelOutcomeRecipient& recipient);
