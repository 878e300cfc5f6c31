// The proxy options written to the LAN connection and every phone-book entry.
#include "proxy/proxy_settings.h"
#include "proxy/proxy_platform.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr DWORD StatusOk = 0;
constexpr DWORD StatusFailed = 3;
constexpr DWORD StatusNoBuffer = 4;

// The phone-book records are read with the 64-bit layout.
static_assert(sizeof(RASENTRYNAMEW) == 1048, "RASENTRYNAMEW must have the 64-bit layout");

void* AllocateHeapBlock(SIZE_T bytes) {
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

void FreeHeapBlock(void* block) {
    HeapFree(GetProcessHeap(), 0, block);
}

void* AllocateZeroed(std::size_t count, std::size_t size) {
    return std::calloc(count, size);
}

void FreeZeroed(void* block) {
    std::free(block);
}

void EndProcess(UINT exitCode) {
    ExitProcess(exitCode);
}

// "Error <stage>: <code> <system text>\n". The text is wide; it goes out as UTF-8
// and keeps its own line end. Flushed at once: the process may end right after.
void WriteCallError(const char* stage, DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    char* narrow = nullptr;
    if (text) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        if (bytes > 0) {
            narrow = static_cast<char*>(std::malloc(bytes));
            if (narrow)
                WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, bytes, nullptr, nullptr);
        }
    }
    std::fprintf(stderr, "Error %s: %lu %s\n", stage, code, narrow ? narrow : "(null)");
    std::fflush(stderr);
    std::free(narrow);
    if (text)
        LocalFree(text);
}

void WriteError(const char* what) {
    std::fprintf(stderr, "Error %s\n", what);
    std::fflush(stderr);
}

// One step of a write: false (after the error line) when the call failed.
bool SetOptionStep(DWORD option, void* buffer, DWORD length, const char* stage) {
    if (ProxySystem.setOption(nullptr, option, buffer, length))
        return true;
    WriteCallError(stage, GetLastError());
    return false;
}

} // namespace

ProxyPlatform DefaultProxyPlatform() {
    return ProxyPlatform{RasEnumEntriesW, InternetSetOptionW, AllocateHeapBlock, FreeHeapBlock,
                         AllocateZeroed,  FreeZeroed,         EndProcess};
}

ProxyPlatform ProxySystem = DefaultProxyPlatform();

INTERNET_PER_CONN_OPTIONW* AllocateProxyOptions(DWORD count) {
    void* options = ProxySystem.allocateOptions(count, sizeof(INTERNET_PER_CONN_OPTIONW));
    if (!options)
        ProxySystem.exitProcess(OptionAllocationExitCode);
    return static_cast<INTERNET_PER_CONN_OPTIONW*>(options);
}

void FreeProxyOptions(INTERNET_PER_CONN_OPTIONW* options) {
    ProxySystem.freeOptions(options);
}

DWORD ApplyProxyOptions(INTERNET_PER_CONN_OPTION_LISTW* list, LPWSTR connectionName) {
    list->pszConnection = connectionName;
    // Each write is announced and refreshed on its own, so running WinINet clients
    // pick it up even if a later connection fails.
    if (!SetOptionStep(INTERNET_OPTION_PER_CONNECTION_OPTION, list,
                       sizeof(INTERNET_PER_CONN_OPTION_LISTW), "setting options"))
        return StatusFailed;
    if (!SetOptionStep(INTERNET_OPTION_PROXY_SETTINGS_CHANGED, nullptr, 0, "propagating changes"))
        return StatusFailed;
    if (!SetOptionStep(INTERNET_OPTION_REFRESH, nullptr, 0, "refreshing"))
        return StatusFailed;
    return StatusOk;
}

DWORD ApplyProxyOptionsToAll(INTERNET_PER_CONN_OPTION_LISTW* list) {
    DWORD byteCount = 0;
    DWORD entryCount = 0;
    DWORD result = ProxySystem.enumEntries(nullptr, nullptr, nullptr, &byteCount, &entryCount);
    if (result != ERROR_BUFFER_TOO_SMALL) {
        // No entries (an empty phone book, or RAS that failed without any): the LAN
        // connection is still ours to write.
        if (entryCount == 0)
            return ApplyProxyOptions(list, nullptr);
        WriteError("acquire buffer size");
        return StatusFailed;
    }

    auto* entries = static_cast<RASENTRYNAMEW*>(ProxySystem.allocatePhoneBook(byteCount));
    if (!entries) {
        WriteError("HeapAlloc");
        return StatusNoBuffer;
    }
    const DWORD capacity = byteCount / sizeof(RASENTRYNAMEW);
    for (DWORD i = 0; i < entryCount && i < capacity; ++i)
        entries[i].dwSize = sizeof(RASENTRYNAMEW);

    DWORD status = StatusOk;
    result = ProxySystem.enumEntries(nullptr, nullptr, entries, &byteCount, &entryCount);
    if (result != 0) {
        // Typically the phone book grew in between; write nothing rather than half.
        std::fprintf(stderr, "Error RasEnumEntries: %d\n", static_cast<int>(result));
        std::fflush(stderr);
        status = StatusFailed;
    } else {
        status = ApplyProxyOptions(list, nullptr);
        for (DWORD i = 0; status == StatusOk && i < entryCount && i < capacity; ++i)
            status = ApplyProxyOptions(list, entries[i].szEntryName);
    }
    ProxySystem.freePhoneBook(entries);
    return status;
}

DWORD SetProxyDirect() {
    INTERNET_PER_CONN_OPTIONW* options = AllocateProxyOptions(1);
    if (!options)
        return StatusNoBuffer; // only when a test's exitProcess came back
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[0].Value.dwValue = PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_DETECT;

    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof(list);
    list.dwOptionCount = 1;
    list.dwOptionError = 0;
    list.pOptions = options;
    const DWORD status = ApplyProxyOptionsToAll(&list);
    FreeProxyOptions(options);
    return status;
}
