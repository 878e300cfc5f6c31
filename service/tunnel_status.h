#pragma once
#include <windows.h>

// How long after start the tunnel is checked, in milliseconds.
constexpr DWORD TunnelCheckDelay = 10000;

// Checks the tunnel once, ten seconds after start, and hands the balloon to the window.
DWORD WINAPI TunnelStatusThread(LPVOID parameter);

// The check itself, without the wait: asks the service, fills the balloon
// fields of TrayIconData and posts TrayUpdateMessage to MainWindow.
void CheckTunnelOnce();
