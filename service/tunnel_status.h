#pragma once
#include <windows.h>

// Checks the tunnel once, ten seconds after start, and hands the balloon to the window.
DWORD WINAPI TunnelStatusThread(LPVOID parameter);
