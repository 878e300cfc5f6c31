// The libraries the executable loads at their first call rather than before
// WinMain (the link gives it delay imports for them). When one cannot be
// loaded, or lacks a function, each of its functions answers the way that call
// fails, so the caller takes the failure road it already has: no WinHTTP is no
// answer from the service, no WinINet a proxy write that fails, no RAS a phone
// book that cannot be read.
#include <windows.h>
#include <delayimp.h>

#include <cstring>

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

// Loads the library itself first, from the system folder only, so that a
// library that is missing never reaches the helper's own LoadLibrary (whose
// failure can only raise an exception): the call is answered as it fails, and
// asked again at the next call.
FARPROC WINAPI LateLoadNotice(unsigned notice, DelayLoadInfo* info) {
    if (notice != dliStartProcessing)
        return nullptr;
    const HMODULE* loaded = reinterpret_cast<const HMODULE*>(
        reinterpret_cast<const BYTE*>(&__ImageBase) + info->pidd->rvaHmod);
    if (*loaded)
        return nullptr;
    if (GetModuleHandleA(info->szDll) ||
        LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        return nullptr;
    return FailingCallOf(info);
}

// A library that loaded but lacks the function.
FARPROC WINAPI LateLoadFailure(unsigned notice, DelayLoadInfo* info) {
    return notice == dliFailGetProc ? FailingCallOf(info) : nullptr;
}

} // namespace

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = LateLoadNotice;
PfnDliHook __pfnDliFailureHook2 = LateLoadFailure;
}
