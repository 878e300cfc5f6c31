// Waits, from a thread beside the real WinMain, for start-up to show the main window.
#pragma once
#include <windows.h>

#include <cstdio>

#include "shell/window.h"

// Gives start-up up to 30 s to show MainWindow (a watchdog, not a speed target) and returns
// once the window exists, shown or still hidden when the time ran out. A start-up that never
// created it leaves WinMain in its loop with nobody to post Exit, so the whole test program
// ends here, failed, with the reason, rather than waiting for CTest's timeout.
inline void WaitForMainWindow() {
    for (int tries = 0; tries < 600 && !(MainWindow && IsWindowVisible(MainWindow)); ++tries)
        Sleep(50);
    if (MainWindow)
        return;
    std::fprintf(stderr, "FAILED: start-up created no main window within 30 s, so WinMain "
                         "would never return; ending the test program\n");
    std::fflush(stderr);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
}
