#pragma once
// Waits, from a thread beside the real WinMain, for start-up to show the main window.
#include <windows.h>

#include "shell/window.h"

// Gives start-up up to 30 s to show MainWindow; true when the window exists (shown, or
// still hidden when the time ran out), false when start-up never created it.
inline bool WaitForMainWindow() {
    for (int tries = 0; tries < 600 && !(MainWindow && IsWindowVisible(MainWindow)); ++tries)
        Sleep(50);
    return MainWindow != nullptr;
}
