// The libraries the executable loads at their first call rather than before
// WinMain (the link gives it delay imports for them). When one cannot be
// loaded, or lacks a function, each of its functions answers the way that call
// fails, so the caller takes the failure road it already has: no WinHTTP is no
// answer from the service, no WinINet a proxy write that fails, no RAS a phone
// book that cannot be read. A library used for one call (WinINet and RAS for
// the proxy at start-up) can be let go again with UnloadLateLibrary; its next
// call loads it again.
#include "app/late_load.h"

#include <windows.h>
#include <delayimp.h>

#include <cstring>
#include <vector>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

INT_PTR WINAPI FailWithZero() {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
}

INT_PTR WINAPI FailWithAllOnes() {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return -1;
}

INT_PTR WINAPI FailWithModuleNotFound() {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return ERROR_MOD_NOT_FOUND;
}

INT_PTR WINAPI FailWithHresult() {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return static_cast<INT_PTR>(static_cast<HRESULT>(E_FAIL));
}

struct FailingCall {
    const char* library;  // as the import names it, compared without case
    const char* function; // null: every other function of the library
    FARPROC answer;
};

// The failure value of each call, by library; the first match wins.
const FailingCall FailingCalls[] = {
    {"winhttp.dll", nullptr, reinterpret_cast<FARPROC>(FailWithZero)}, // null handle, FALSE
    {"wininet.dll", nullptr, reinterpret_cast<FARPROC>(FailWithZero)}, // FALSE
    {"rasapi32.dll", nullptr, reinterpret_cast<FARPROC>(FailWithModuleNotFound)}, // error code
    {"ws2_32.dll", "WSAStartup", reinterpret_cast<FARPROC>(FailWithModuleNotFound)},
    {"ws2_32.dll", "htonl", reinterpret_cast<FARPROC>(FailWithZero)},
    {"ws2_32.dll", "htons", reinterpret_cast<FARPROC>(FailWithZero)},
    {"ws2_32.dll", nullptr, reinterpret_cast<FARPROC>(FailWithAllOnes)}, // SOCKET_ERROR
    {"ole32.dll", "CoTaskMemAlloc", reinterpret_cast<FARPROC>(FailWithZero)},
    {"ole32.dll", "CoTaskMemFree", reinterpret_cast<FARPROC>(FailWithZero)},
    {"ole32.dll", "CoTaskMemRealloc", reinterpret_cast<FARPROC>(FailWithZero)},
    {"ole32.dll", "StringFromGUID2", reinterpret_cast<FARPROC>(FailWithZero)}, // characters
    {"ole32.dll", nullptr, reinterpret_cast<FARPROC>(FailWithHresult)},
    {"version.dll", nullptr, reinterpret_cast<FARPROC>(FailWithZero)}, // no size, FALSE
};

FARPROC FailingCallOf(const DelayLoadInfo* info) {
    for (const FailingCall& call : FailingCalls) {
        if (_stricmp(call.library, info->szDll) != 0)
            continue;
        if (!call.function ||
            (info->dlp.fImportByName && std::strcmp(call.function, info->dlp.szProcName) == 0))
            return call.answer;
    }
    return nullptr;
}

// The import table of each library as it was before its first load (every entry
// the helper's stub), so that unloading can give the calls back to the helper.
// dlltool's delay imports carry no unload table of their own.
struct UnboundTable {
    const ImgDelayDescr* descriptor;
    std::vector<IMAGE_THUNK_DATA> entries;
};
std::vector<UnboundTable> UnboundTables;
SRWLOCK UnboundTablesLock = SRWLOCK_INIT;

template <class T> T* AtRva(RVA rva) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(&__ImageBase) + rva);
}

void KeepUnboundTable(const ImgDelayDescr* descriptor) {
    AcquireSRWLockExclusive(&UnboundTablesLock);
    bool known = false;
    for (const UnboundTable& table : UnboundTables)
        known = known || table.descriptor == descriptor;
    if (!known) {
        const IMAGE_THUNK_DATA* names = AtRva<IMAGE_THUNK_DATA>(descriptor->rvaINT);
        size_t count = 0;
        while (names[count].u1.AddressOfData)
            ++count;
        const IMAGE_THUNK_DATA* iat = AtRva<IMAGE_THUNK_DATA>(descriptor->rvaIAT);
        UnboundTables.push_back({descriptor, std::vector<IMAGE_THUNK_DATA>(iat, iat + count)});
    }
    ReleaseSRWLockExclusive(&UnboundTablesLock);
}

// Loads the library itself first, from the system folder only, so that a
// library that is missing never reaches the helper's own LoadLibrary (whose
// failure can only raise an exception): the call is answered as it fails, and
// asked again at the next call. The helper then takes that module as its own
// (one reference, which UnloadLateLibrary gives back).
thread_local HMODULE PreLoaded = nullptr;

FARPROC WINAPI LateLoadNotice(unsigned notice, DelayLoadInfo* info) {
    if (notice == dliNotePreLoadLibrary) {
        HMODULE module = PreLoaded;
        PreLoaded = nullptr;
        return reinterpret_cast<FARPROC>(module);
    }
    if (notice != dliStartProcessing)
        return nullptr;
    const HMODULE* loaded = AtRva<const HMODULE>(info->pidd->rvaHmod);
    if (*loaded)
        return nullptr;
    KeepUnboundTable(info->pidd);
    if (GetModuleHandleA(info->szDll))
        return nullptr;
    PreLoaded = LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return PreLoaded ? nullptr : FailingCallOf(info);
}

// A library that loaded but lacks the function.
FARPROC WINAPI LateLoadFailure(unsigned notice, DelayLoadInfo* info) {
    return notice == dliFailGetProc ? FailingCallOf(info) : nullptr;
}

} // namespace

bool UnloadLateLibrary(const char* library) {
    bool unloaded = false;
    AcquireSRWLockExclusive(&UnboundTablesLock);
    for (UnboundTable& table : UnboundTables) {
        const ImgDelayDescr* descriptor = table.descriptor;
        if (_stricmp(AtRva<const char>(descriptor->rvaDLLName), library) != 0)
            continue;
        HMODULE* loaded = AtRva<HMODULE>(descriptor->rvaHmod);
        if (!*loaded)
            break;
        IMAGE_THUNK_DATA* iat = AtRva<IMAGE_THUNK_DATA>(descriptor->rvaIAT);
        const SIZE_T size = table.entries.size() * sizeof(IMAGE_THUNK_DATA);
        DWORD protection = 0;
        if (!VirtualProtect(iat, size, PAGE_READWRITE, &protection))
            break;
        std::memcpy(iat, table.entries.data(), size);
        VirtualProtect(iat, size, protection, &protection);
        HMODULE module = *loaded;
        *loaded = nullptr;
        FreeLibrary(module);
        unloaded = true;
        break;
    }
    ReleaseSRWLockExclusive(&UnboundTablesLock);
    return unloaded;
}

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = LateLoadNotice;
PfnDliHook __pfnDliFailureHook2 = LateLoadFailure;
}
