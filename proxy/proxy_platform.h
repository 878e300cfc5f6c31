// The table of system calls and allocators behind the proxy operations.
#pragma once
#include <windows.h>
#include <wininet.h>
#include <ras.h>
#include <raserror.h>

#include <cstddef>

// The system calls behind the proxy operations. The program always runs with the
// defaults (the real functions); tests swap entries to get phone-book entries,
// failing writes and failing allocations that a test machine cannot produce.
using EnumEntriesFunction = DWORD(WINAPI*)(LPCWSTR reserved, LPCWSTR phoneBook,
                                           LPRASENTRYNAMEW entries, LPDWORD byteCount,
                                           LPDWORD entryCount);
using SetOptionFunction = BOOL(WINAPI*)(HINTERNET internet, DWORD option, LPVOID buffer,
                                        DWORD length);

struct ProxyPlatform {
    EnumEntriesFunction enumEntries; // RasEnumEntriesW
    SetOptionFunction setOption;     // InternetSetOptionW
    // Phone-book buffer: zero-filled block of the process heap, and its release.
    void* (*allocatePhoneBook)(SIZE_T bytes);
    void (*freePhoneBook)(void* block);
    // Option arrays: zero-filled allocation, and its release.
    void* (*allocateOptions)(std::size_t count, std::size_t size);
    void (*freeOptions)(void* block);
    // Ends the process when an option array cannot be had. Does not return.
    void (*exitProcess)(UINT exitCode);
};

// The table in use; starts as DefaultProxyPlatform().
extern ProxyPlatform ProxySystem;
ProxyPlatform DefaultProxyPlatform();

// A zero-filled array of `count` options. Ends the process with exit code 4 when
// the memory cannot be had (returns null only when a test's exitProcess returns).
INTERNET_PER_CONN_OPTIONW* AllocateProxyOptions(DWORD count);
void FreeProxyOptions(INTERNET_PER_CONN_OPTIONW* options);

// Exit code of a process whose option array could not be allocated.
constexpr UINT OptionAllocationExitCode = 4;
