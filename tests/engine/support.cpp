// The engine tests' helpers: a page server, a message pump that waits for a condition, a
// host window, and the Unix processes of the browser seen and signalled through /proc.
#include "support.h"

#include "wine_paths.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

using quorvex_engine::DosPath;
using quorvex_engine::StartUnixProgram;

PageServer::PageServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
        while (!stop_) {
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                break;
            std::thread([state = state_, client] { Serve(state, client); }).detach();
        }
    });
}

PageServer::~PageServer() {
    stop_ = true;
    closesocket(listener_);
    if (thread_.joinable())
        thread_.join();
}

void PageServer::Add(const std::string& path, const std::string& html) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pages[path] = html;
}

std::string PageServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> PageServer::Requests() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

void PageServer::Serve(std::shared_ptr<State> state, SOCKET client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<size_t>(got));
    }
    size_t start = request.find(' ');
    size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    std::string path = end == std::string::npos ? "/" : request.substr(start + 1, end - start - 1);
    std::string body, status = "200 OK";
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->requests.push_back(path);
        auto it = state->pages.find(path);
        if (it == state->pages.end())
            status = "404 Not Found";
        else
            body = it->second;
    }
    std::string reply = "HTTP/1.0 " + status +
                        "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    send(client, reply.data(), static_cast<int>(reply.size()), 0);
    shutdown(client, SD_SEND);
    closesocket(client);
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms) {
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeout_ms)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

void PumpFor(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}

HWND MakeHostWindow() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        wc.lpszClassName = L"QuorvexEngineTestHost";
        RegisterClassExW(&wc);
        registered = true;
    }
    RECT frame{0, 0, 400, 640};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, L"QuorvexEngineTestHost", L"engine test",
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 860, 40,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    return window;
}

namespace {
std::string ReadFileText(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char buffer[1024];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        text.append(buffer, got);
    CloseHandle(file);
    return text;
}
} // namespace

bool ProcessGroupAlive(DWORD group) {
    std::wstring proc = DosPath("/proc");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((proc + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool alive = false;
    do {
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9')
            continue;
        std::string stat = ReadFileText(proc + L"\\" + found.cFileName + L"\\stat");
        // pid (comm) state ppid pgrp ...
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 &&
            static_cast<DWORD>(pgrp) == group && state != 'Z' && state != 'X')
            alive = true;
    } while (!alive && FindNextFileW(search, &found));
    FindClose(search);
    return alive;
}

DWORD UnixParent(DWORD pid) {
    std::string stat = ReadFileText(DosPath("/proc/" + std::to_string(pid) + "/stat"));
    size_t close = stat.rfind(')');
    char state = 0;
    long ppid = 0;
    if (close == std::string::npos ||
        sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || state == 'Z' ||
        state == 'X')
        return 0;
    return static_cast<DWORD>(ppid);
}

std::vector<DWORD> RenderersInGroup(DWORD group) {
    std::vector<DWORD> out;
    std::wstring proc = DosPath("/proc");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((proc + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return out;
    do {
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9')
            continue;
        std::wstring folder = proc + L"\\" + found.cFileName;
        std::string stat = ReadFileText(folder + L"\\stat");
        size_t close = stat.rfind(')');
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (close == std::string::npos ||
            sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3 ||
            static_cast<DWORD>(pgrp) != group || state == 'Z' || state == 'X')
            continue;
        std::string command = ReadFileText(folder + L"\\cmdline");
        if (command.find("--type=renderer") != std::string::npos)
            out.push_back(static_cast<DWORD>(_wtoi(found.cFileName)));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return out;
}

namespace {
// A Unix process's state letter from /proc (R, S, T, ...), or 0 once it is gone (a zombie
// is gone).
char UnixState(DWORD pid) {
    std::string text = ReadFileText(DosPath("/proc/" + std::to_string(pid) + "/stat"));
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
        text[close + 2] == 'X')
        return 0;
    return text[close + 2];
}

// /bin/kill runs on its own, and a loaded machine may start it late: the callers go on as
// if the signal had taken effect, so wait until its effect shows.
void WaitForUnixState(DWORD pid, bool (*reached)(char state)) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 30000; Sleep(20))
        if (reached(UnixState(pid)))
            return;
}
} // namespace

void SignalUnixProcess(DWORD pid, const wchar_t* signal) {
    if (!StartUnixProgram("/bin/kill",
                          std::wstring(L"/bin/kill -") + signal + L" " + std::to_wstring(pid), 0))
        return;
    // Stopped, or running again; either way a process that has gone has nothing to show.
    if (wcscmp(signal, L"STOP") == 0)
        WaitForUnixState(pid, [](char state) { return state == 0 || state == 'T'; });
    else if (wcscmp(signal, L"CONT") == 0)
        WaitForUnixState(pid, [](char state) { return state != 'T'; });
}

void KillUnixProcess(DWORD pid) {
    if (StartUnixProgram("/bin/kill", L"/bin/kill -KILL " + std::to_wstring(pid), 0))
        WaitForUnixState(pid, [](char state) { return state == 0; });
}

std::wstring FreshFolder(const std::wstring& name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static int counter = 0;
    std::wstring folder =
        std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
        std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++counter) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

COLORREF ScreenPixel(HWND window, int x, int y) {
    POINT at{x, y};
    ClientToScreen(window, &at);
    HDC screen = GetDC(nullptr);
    COLORREF c = GetPixel(screen, at.x, at.y);
    ReleaseDC(nullptr, screen);
    return RGB(GetBValue(c), GetGValue(c), GetRValue(c)); // as 0xRRGGBB
}

int UnusedPort() {
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(probe);
    return ntohs(address.sin_port);
}

HWND FindOwnWindow(const wchar_t* window_class) {
    struct Search {
        const wchar_t* window_class;
        HWND found;
    } search{window_class, nullptr};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            wchar_t name[128];
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == GetCurrentProcessId() && GetClassNameW(window, name, 128) &&
                wcscmp(name, s->window_class) == 0) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}
