// Blocking line reads and whole writes on the pipes to the browser and to the window agent,
// and the named pipe that stands in for an anonymous one where our end must be overlapped.
#define _CRT_RAND_S
#include "pipes.h"

#include <stdlib.h>
#include <wchar.h>

namespace quorvex_engine {
namespace {

// One read or write, waited for: an overlapped handle takes its operation in the background.
bool Transfer(HANDLE pipe, bool write, void* data, DWORD size, DWORD& done) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent)
        return false;
    BOOL ok = write ? WriteFile(pipe, data, size, nullptr, &overlapped)
                    : ReadFile(pipe, data, size, nullptr, &overlapped);
    if (ok || GetLastError() == ERROR_IO_PENDING)
        ok = GetOverlappedResult(pipe, &overlapped, &done, TRUE);
    CloseHandle(overlapped.hEvent);
    return ok && done > 0;
}

} // namespace

std::wstring RandomName() {
    wchar_t name[17];
    unsigned int parts[2] = {};
    for (unsigned int& part : parts)
        rand_s(&part);
    swprintf(name, ARRAYSIZE(name), L"%08x%08x", parts[0], parts[1]);
    return name;
}

bool ReadLine(HANDLE pipe, std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        DWORD got = 0;
        if (!Transfer(pipe, false, &c, 1, got))
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

bool WriteAll(HANDLE pipe, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        DWORD wrote = 0;
        if (!Transfer(pipe, true, const_cast<char*>(data.data() + done),
                      static_cast<DWORD>(data.size() - done), wrote))
            return false;
        done += wrote;
    }
    return true;
}

// Anonymous pipes cannot be overlapped: a named one of a single instance, under a name
// nobody can guess, its server end created first so that nobody else's can be ours.
bool CreateOverlappedPipe(bool ours_reads, HANDLE& ours, HANDLE& theirs) {
    ours = theirs = nullptr;
    const std::wstring name = L"\\\\.\\pipe\\quorvex-" + RandomName();
    HANDLE server = CreateNamedPipeW(name.c_str(),
                                     (ours_reads ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) |
                                         FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                         PIPE_REJECT_REMOTE_CLIENTS,
                                     1, 65536, 65536, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE)
        return false;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE client = CreateFileW(name.c_str(), ours_reads ? GENERIC_WRITE : GENERIC_READ, 0,
                                &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        CloseHandle(server);
        return false;
    }
    ours = server;
    theirs = client;
    return true;
}

} // namespace quorvex_engine
