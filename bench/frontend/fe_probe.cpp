// fe_probe: the Windows side of the front-end benchmark. It starts a program
// and watches it from outside as a user's desktop would, with a fine clock.
// One command per run, one JSON line on standard output.
//
//   start CLASS PAINT_TIMEOUT_MS EXE
//       starts EXE (standard streams on NUL), then reports the time to its
//       window of CLASS being visible, to one more tray icon, to the first
//       painted frame in the client area (neither the class background nor
//       what the screen showed there when the window appeared),
//       the window thread's longest block from the window's appearance until
//       one second after that frame, and its memory after that.
//   menu HWND TIMEOUT_MS [PICK]
//       posts a right button press on the tray icon and times the popup menu's
//       appearance; then picks item PICK (0 = first) or closes the menu. The
//       pick's wall-clock time is printed for matching the service's record.
//   exit HWND PID TIMEOUT_MS
//       posts the Exit command and pings the window until the process ends.
//   memory PID
#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

// The front end's own message and command numbers.
#include "shell/window_ids.h"

namespace {

double NowMs() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1000.0 / frequency;
}

// Unix time in seconds, the clock the stand-in service stamps its records with.
double WallSeconds() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    return static_cast<double>(ticks.QuadPart - 116444736000000000ULL) / 1e7;
}

HWND ParseWindow(const wchar_t* text) {
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(wcstoull(text, nullptr, 0)));
}

std::vector<HWND> TopWindowsOfClass(const wchar_t* className) {
    std::vector<HWND> found;
    wchar_t name[256];
    for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
        if (GetClassNameW(window, name, 256) && _wcsicmp(name, className) == 0)
            found.push_back(window);
    }
    return found;
}

// Wine's stand-alone tray holds one child window per notification icon.
int TrayIconCount() {
    int count = 0;
    for (HWND tray : TopWindowsOfClass(L"__winex11_standalone_tray"))
        for (HWND icon = GetWindow(tray, GW_CHILD); icon; icon = GetWindow(icon, GW_HWNDNEXT))
            ++count;
    return count;
}

HWND VisibleWindowOf(const wchar_t* className, DWORD pid) {
    for (HWND window : TopWindowsOfClass(className)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == pid && IsWindowVisible(window))
            return window;
    }
    return nullptr;
}

// The window's client area as it is on the screen, 0xRRGGBB per pixel.
std::vector<DWORD> ClientPixels(HWND window) {
    RECT client;
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0)
        return {};
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    const int width = client.right, height = client.bottom;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<DWORD> pixels;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY)) {
            GdiFlush();
            const DWORD* pixel = static_cast<const DWORD*>(bits);
            pixels.assign(pixel, pixel + static_cast<size_t>(width) * height);
            for (DWORD& p : pixels)
                p &= 0xFFFFFF;
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// A painted frame: neither the blank background nor what the screen showed
// there when the window appeared (a blocked window thread has not erased yet).
bool IsPainted(const std::vector<DWORD>& now, const std::vector<DWORD>& first, DWORD background,
               long* foreign) {
    long other = 0, changed = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        other += now[i] != background;
        changed += i < first.size() && now[i] != first[i];
    }
    *foreign = other;
    // A few stray pixels (a cursor, a frame edge) are no page.
    const long some = static_cast<long>(now.size() / 100),
               enough = static_cast<long>(now.size() / 20);
    return other > some && (first.empty() || changed > enough);
}

// Back-to-back WM_NULL round trips: the longest time the window went unanswered.
struct Pinger {
    HWND window = nullptr;
    std::atomic<bool> stop{false};
    double longest = 0;
    long pings = 0;
    bool ended = false; // the window went away while being pinged

    void Run() {
        double last = NowMs();
        while (!stop) {
            DWORD_PTR result = 0;
            BOOL answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result);
            double now = NowMs();
            // An unanswered ping still counts up to the moment it failed.
            if (now - last > longest)
                longest = now - last;
            last = now;
            if (!answered) {
                ended = !IsWindow(window);
                if (ended)
                    return;
                continue;
            }
            ++pings;
        }
    }
};

void PrintMemory(HANDLE process, std::string& out) {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    char text[160];
    if (process &&
        GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof(counters))) {
        snprintf(text, sizeof text, "\"private_bytes\":%llu,\"working_set\":%llu",
                 static_cast<unsigned long long>(counters.PrivateUsage),
                 static_cast<unsigned long long>(counters.WorkingSetSize));
    } else {
        snprintf(text, sizeof text, "\"private_bytes\":null,\"working_set\":null");
    }
    out += text;
}

std::string Ms(double value) {
    if (value < 0)
        return "null";
    char text[32];
    snprintf(text, sizeof text, "%.2f", value);
    return text;
}

int Start(const wchar_t* className, DWORD paintTimeout, const wchar_t* exe) {
    const int iconsBefore = TrayIconCount();
    std::wstring commandLine = L"\"" + std::wstring(exe) + L"\"";
    std::wstring folder = exe;
    folder.resize(folder.find_last_of(L"\\/") == std::wstring::npos ? 0
                                                                    : folder.find_last_of(L"\\/"));
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
    // The child must not hold our own standard handles: whoever reads them
    // would wait for the front end (and its browser) to end.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION process = {};
    const double started = NowMs();
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        fprintf(stderr, "fe_probe: CreateProcess failed: %lu\n", GetLastError());
        return 3;
    }
    CloseHandle(null);

    HWND window = nullptr;
    double shownAt = -1, trayAt = -1, paintedAt = -1, blankAt = -1;
    Pinger pinger;
    std::thread pinging;
    COLORREF background = GetSysColor(COLOR_WINDOW);
    const double deadline = started + paintTimeout;
    double pingUntil = -1;
    long foreign = -1;
    std::vector<DWORD> first; // the client area's first sight
    DWORD want = 0;
    while (NowMs() < deadline) {
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
            break;
        double now = NowMs();
        if (!window && (window = VisibleWindowOf(className, process.dwProcessId))) {
            shownAt = now;
            HBRUSH brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(window, GCLP_HBRBACKGROUND));
            UINT_PTR value = reinterpret_cast<UINT_PTR>(brush);
            if (value > 0 && value <= COLOR_MENUBAR + 1)
                background = GetSysColor(static_cast<int>(value - 1));
            want = (GetRValue(background) << 16) | (GetGValue(background) << 8) |
                   GetBValue(background);
            pinger.window = window;
            pinging = std::thread([&pinger] { pinger.Run(); });
        }
        if (trayAt < 0 && TrayIconCount() > iconsBefore)
            trayAt = now;
        if (window && paintedAt < 0) {
            std::vector<DWORD> pixels = ClientPixels(window);
            if (!pixels.empty()) {
                if (first.empty())
                    first = pixels;
                if (IsPainted(pixels, first, want, &foreign))
                    paintedAt = NowMs();
                else if (foreign == 0 && blankAt < 0)
                    blankAt = now;
            }
        }
        if (paintedAt >= 0 && pingUntil < 0)
            pingUntil = paintedAt + 1000;
        if (window && trayAt >= 0 && pingUntil >= 0 && now >= pingUntil)
            break;
        Sleep(paintedAt < 0 && window ? 5 : 1);
    }
    pinger.stop = true;
    if (pinging.joinable())
        pinging.join();

    HANDLE query =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process.dwProcessId);
    std::string out = "{";
    char text[384];
    snprintf(text, sizeof text,
             "\"pid\":%lu,\"hwnd\":%llu,\"window_ms\":%s,\"tray_ms\":%s,\"paint_ms\":%s,"
             "\"blank_ms\":%s,\"foreign_pixels\":%ld,\"start_block_ms\":%s,\"start_pings\":%ld,"
             "\"probe_ms\":%s,",
             process.dwProcessId,
             static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)),
             Ms(shownAt < 0 ? -1 : shownAt - started).c_str(),
             Ms(trayAt < 0 ? -1 : trayAt - started).c_str(),
             Ms(paintedAt < 0 ? -1 : paintedAt - started).c_str(),
             Ms(blankAt < 0 ? -1 : blankAt - started).c_str(), foreign,
             Ms(window ? pinger.longest : -1).c_str(), pinger.pings,
             Ms(shownAt < 0 ? -1 : NowMs() - shownAt).c_str());
    out += text;
    PrintMemory(query, out);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &code);
    snprintf(text, sizeof text, ",\"running\":%s}", code == STILL_ACTIVE ? "true" : "false");
    out += text;
    printf("%s\n", out.c_str());
    if (query)
        CloseHandle(query);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return window ? 0 : 1;
}

HWND VisibleMenu() {
    for (HWND menu : TopWindowsOfClass(L"#32768"))
        if (IsWindowVisible(menu))
            return menu;
    return nullptr;
}

void PostKey(HWND window, WPARAM key) {
    PostMessageW(window, WM_KEYDOWN, key, 1);
    PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

int Menu(HWND window, DWORD timeout, int pick) {
    if (VisibleMenu()) {
        fputs("fe_probe: a menu is already open\n", stderr);
        return 1;
    }
    const double started = NowMs();
    // As the shell sends it to the version-4 icon: the event and the icon's id, the anchor.
    PostMessageW(window, TrayCallbackMessage, MAKEWPARAM(200, 200),
                 MAKELPARAM(WM_CONTEXTMENU, TrayIconId));
    HWND menu = nullptr;
    while (!(menu = VisibleMenu()) && NowMs() - started < timeout)
        Sleep(1);
    const double shown = NowMs() - started;
    if (!menu) {
        printf("{\"menu_ms\":null}\n");
        return 1;
    }
    double pickedAt = 0;
    if (pick >= 0) {
        for (int i = 0; i <= pick; ++i)
            PostKey(menu, VK_DOWN);
        pickedAt = WallSeconds();
        PostKey(menu, VK_RETURN);
    } else {
        PostKey(menu, VK_ESCAPE);
    }
    // The next right click needs the menu gone.
    while (VisibleMenu() && NowMs() - started < timeout)
        Sleep(1);
    printf("{\"menu_ms\":%.2f,\"picked_at\":%.6f}\n", shown, pickedAt);
    return 0;
}

int Exit(HWND window, DWORD pid, DWORD timeout) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process || !IsWindow(window)) {
        fputs("fe_probe: no such process or window\n", stderr);
        return 1;
    }
    Pinger pinger;
    pinger.window = window;
    const double started = NowMs();
    PostMessageW(window, WM_COMMAND, ExitCommandId, 0);
    std::thread pinging([&pinger] { pinger.Run(); });
    DWORD waited = WaitForSingleObject(process, timeout);
    const double ended = NowMs() - started;
    pinger.stop = true;
    pinging.join();
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    printf("{\"exit_ms\":%s,\"exit_block_ms\":%.2f,\"exit_code\":%ld}\n",
           Ms(waited == WAIT_OBJECT_0 ? ended : -1).c_str(), pinger.longest,
           static_cast<long>(code));
    return waited == WAIT_OBJECT_0 ? 0 : 1;
}

int Usage() {
    fputs("usage: fe_probe start CLASS PAINT_TIMEOUT_MS EXE | menu HWND TIMEOUT_MS [PICK] |\n"
          "       exit HWND PID TIMEOUT_MS | memory PID\n",
          stderr);
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return Usage();
    std::wstring command = argv[1];
    if (command == L"start" && argc == 5)
        return Start(argv[2], static_cast<DWORD>(wcstoul(argv[3], nullptr, 0)), argv[4]);
    if (command == L"menu" && (argc == 4 || argc == 5))
        return Menu(ParseWindow(argv[2]), static_cast<DWORD>(wcstoul(argv[3], nullptr, 0)),
                    argc == 5 ? _wtoi(argv[4]) : -1);
    if (command == L"exit" && argc == 5)
        return Exit(ParseWindow(argv[2]), static_cast<DWORD>(wcstoul(argv[3], nullptr, 0)),
                    static_cast<DWORD>(wcstoul(argv[4], nullptr, 0)));
    if (command == L"memory" && argc == 3) {
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                     static_cast<DWORD>(wcstoul(argv[2], nullptr, 0)));
        std::string out = "{";
        PrintMemory(process, out);
        printf("%s}\n", out.c_str());
        if (process)
            CloseHandle(process);
        return process ? 0 : 1;
    }
    return Usage();
}
