#pragma once
#include <windows.h>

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

// Checks the tunnel once, ten seconds after start, and hands the outcome to the window.
DWORD WINAPI TunnelStatusThread(LPVOID parameter);

// The check itself, without the wait: asks the service, writes its line and
// posts TrayUpdateMessage with the outcome to MainWindow.
void CheckTunnelOnce();
