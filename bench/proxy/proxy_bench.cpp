// ApplyProxyOptionsToAll over phone books of 0, 10, 100 and 1,000 entries (and
// 2,000 for the slope past 1,000) through the seam. Each call makes n + 1
// writes, so the time per write must not grow with n.
//
// The phone-book buffer is 1,048 zero-filled bytes per entry from the process
// heap. Past about 500 KB the heap maps fresh pages for every call and their
// first touch costs more per entry than a scripted write, so the time per write
// steps up once between 100 and 1,000 entries; the buffer alone is timed beside
// it to show that step. The verdict (exit code 1 when it fails) compares sizes
// on the same side of that step: 100 against 10, and 2,000 against 1,000.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "proxy/proxy_platform.h"
#include "proxy/proxy_settings.h"

namespace {

DWORD EntryCount = 0;
unsigned long long Writes = 0;

DWORD WINAPI EnumEntries(LPCWSTR, LPCWSTR, LPRASENTRYNAMEW buffer, LPDWORD byteCount,
                         LPDWORD entryCount) {
    if (!buffer) {
        *byteCount = EntryCount * sizeof(RASENTRYNAMEW);
        *entryCount = EntryCount;
        return EntryCount ? ERROR_BUFFER_TOO_SMALL : 0;
    }
    for (DWORD i = 0; i < EntryCount; ++i)
        buffer[i].szEntryName[0] = L'A' + wchar_t(i % 26);
    *entryCount = EntryCount;
    return 0;
}

BOOL WINAPI SetOption(HINTERNET, DWORD option, LPVOID, DWORD) {
    Writes += option == INTERNET_OPTION_PER_CONNECTION_OPTION;
    return TRUE;
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

} // namespace

int main() {
    ProxySystem.enumEntries = EnumEntries;
    ProxySystem.setOption = SetOption;

    INTERNET_PER_CONN_OPTIONW option = {};
    option.dwOption = INTERNET_PER_CONN_FLAGS;
    option.Value.dwValue = PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_DETECT;
    INTERNET_PER_CONN_OPTION_LISTW list = {sizeof(list), nullptr, 1, 0, &option};

    const DWORD sizes[] = {0, 10, 100, 1000, 2000};
    constexpr int SizeCount = 5;
    double perWrite[SizeCount] = {};
    std::printf("%8s %8s %12s %10s %16s\n", "entries", "calls", "us/call", "ns/write",
                "buffer us/call");
    for (int s = 0; s < SizeCount; ++s) {
        EntryCount = sizes[s];
        // About 200,000 writes per size, and the best of five rounds.
        const int calls = std::max(20, int(200000 / (sizes[s] + 1)));
        double best = 1e30;
        for (int round = 0; round < 5; ++round) {
            Writes = 0;
            LARGE_INTEGER start, end;
            QueryPerformanceCounter(&start);
            for (int i = 0; i < calls; ++i)
                ApplyProxyOptionsToAll(&list);
            QueryPerformanceCounter(&end);
            if (Writes != (unsigned long long)calls * (sizes[s] + 1)) {
                std::printf("wrong number of writes at %lu entries\n", sizes[s]);
                return 2;
            }
            best = std::min(best, Seconds(start, end));
        }
        // The phone-book buffer alone: the same heap block, each record touched
        // once as the walk's preparation does (fresh pages fault in here).
        double buffer = 0;
        if (sizes[s]) {
            buffer = 1e30;
            for (int round = 0; round < 5; ++round) {
                LARGE_INTEGER start, end;
                QueryPerformanceCounter(&start);
                for (int i = 0; i < calls; ++i) {
                    auto* block = static_cast<RASENTRYNAMEW*>(HeapAlloc(
                        GetProcessHeap(), HEAP_ZERO_MEMORY, sizes[s] * sizeof(RASENTRYNAMEW)));
                    for (DWORD e = 0; e < sizes[s]; ++e)
                        block[e].dwSize = sizeof(RASENTRYNAMEW);
                    HeapFree(GetProcessHeap(), 0, block);
                }
                QueryPerformanceCounter(&end);
                buffer = std::min(buffer, Seconds(start, end));
            }
        }
        const double writes = double(calls) * (sizes[s] + 1);
        perWrite[s] = best / writes * 1e9;
        std::printf("%8lu %8d %12.3f %10.1f %16.3f\n", sizes[s], calls, best / calls * 1e6,
                    perWrite[s], buffer / calls * 1e6);
    }
    const double small = perWrite[2] / perWrite[1];
    const double large = perWrite[4] / perWrite[3];
    const bool linear = small <= 2.0 && large <= 1.5;
    std::printf("per write, 100 / 10 entries: %.2f; 2000 / 1000 entries: %.2f (%s)\n", small, large,
                linear ? "linear in n + 1" : "NOT linear");
    return linear ? 0 : 1;
}
