// Reads the tray menu while its modal loop runs: a thread timer fires inside
// the loop, copies the items of TrayMenu and the menu window's place, then
// closes the menu or chooses its first item.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "shell/tray_menu.h"

struct MenuItem {
    UINT id;
    std::wstring text;
    bool operator==(const MenuItem& other) const { return id == other.id && text == other.text; }
};

struct SeenTrayMenu {
    bool seen = false;
    HMENU menu = nullptr;
    RECT rect = {};
    std::vector<MenuItem> items;
};

inline SeenTrayMenu LastTrayMenu;
inline bool PickFirstMenuItem = false;

inline HWND FindOwnOpenMenu() {
    for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
        wchar_t name[16];
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && GetClassNameW(window, name, 16) &&
            wcscmp(name, L"#32768") == 0 && IsWindowVisible(window))
            return window;
    }
    return nullptr;
}

inline void CALLBACK ReadOpenTrayMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND menuWindow = FindOwnOpenMenu();
    if (!menuWindow || !TrayMenu)
        return; // not open yet; the timer fires again
    KillTimer(nullptr, timer);
    LastTrayMenu.seen = true;
    LastTrayMenu.menu = TrayMenu;
    for (int i = 0; i < GetMenuItemCount(TrayMenu); ++i) {
        wchar_t text[64] = {};
        GetMenuStringW(TrayMenu, i, text, 64, MF_BYPOSITION);
        LastTrayMenu.items.push_back({GetMenuItemID(TrayMenu, i), text});
    }
    GetWindowRect(menuWindow, &LastTrayMenu.rect);
    if (PickFirstMenuItem) {
        PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
    } else {
        EndMenu();
    }
}

// Arms the reader for the next menu that opens on this thread.
inline void ReadNextTrayMenu(bool pickFirst = false) {
    LastTrayMenu = SeenTrayMenu();
    PickFirstMenuItem = pickFirst;
    SetTimer(nullptr, 0, 50, ReadOpenTrayMenu);
}
