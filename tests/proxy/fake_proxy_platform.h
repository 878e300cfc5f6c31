// A scripted stand-in for RAS, WinINet and the allocations behind the proxy
// operations, installed into ProxySystem for one test. It records every
// InternetSetOptionW call with a copy of the option list as it was at that moment.
#pragma once
#include <windows.h>
#include <io.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "proxy/proxy_platform.h"

namespace fake {

struct Option {
    DWORD id = 0;
    DWORD value = 0;              // INTERNET_PER_CONN_FLAGS
    const wchar_t* raw = nullptr; // string options: the pointer handed over
    std::wstring text;            // ... and what it held
};

struct SetCall {
    DWORD option = 0;
    bool nullHandle = false;
    bool nullBuffer = false;
    DWORD length = 0;
    // For INTERNET_OPTION_PER_CONNECTION_OPTION: the list as handed over.
    bool lan = false;
    std::wstring connection;
    DWORD listSize = 0;
    DWORD optionCount = 0;
    DWORD optionError = 0;
    std::vector<Option> options;
};

struct Platform {
    // Phone book seen by the first and by the second enumeration.
    std::vector<std::wstring> entries;
    int growBeforeSecondCall = 0;
    // Overrides of the first enumeration: its result and the entry count it reports.
    bool overrideFirst = false;
    DWORD firstResult = 0;
    DWORD firstEntryCount = 0;
    // The write that fails: connection index (0 = LAN, 1 = first entry, ...) and option.
    int failConnection = -1;
    DWORD failOption = 0;
    DWORD failCode = 0;
    bool failAllWrites = false;
    bool failPhoneBookAllocation = false;
    bool failOptionAllocation = false;

    // What happened.
    int enumCalls = 0;
    std::vector<SetCall> calls;
    std::vector<DWORD> recordSizesSeen; // dwSize of each record at the second call
    std::vector<void*> phoneBooksAllocated, phoneBooksFreed;
    SIZE_T phoneBookBytes = 0;
    std::vector<void*> optionArraysAllocated, optionArraysFreed;
    std::vector<UINT> exitCodes;

    int connectionsStarted() const {
        int n = 0;
        for (const SetCall& c : calls)
            n += c.option == INTERNET_OPTION_PER_CONNECTION_OPTION;
        return n;
    }
    // Connection names in the order they were written (L"<LAN>" for the LAN connection).
    std::vector<std::wstring> writtenConnections() const {
        std::vector<std::wstring> names;
        for (const SetCall& c : calls)
            if (c.option == INTERNET_OPTION_PER_CONNECTION_OPTION)
                names.push_back(c.lan ? L"<LAN>" : c.connection);
        return names;
    }
};

inline Platform* current = nullptr;

inline DWORD WINAPI EnumEntries(LPCWSTR reserved, LPCWSTR phoneBook, LPRASENTRYNAMEW buffer,
                                LPDWORD byteCount, LPDWORD entryCount) {
    Platform& p = *current;
    ++p.enumCalls;
    if (reserved || phoneBook)
        return ERROR_INVALID_PARAMETER;
    if (!buffer) {
        if (p.overrideFirst) {
            *entryCount = p.firstEntryCount;
            *byteCount = 0;
            return p.firstResult;
        }
        const DWORD n = static_cast<DWORD>(p.entries.size());
        *entryCount = n;
        *byteCount = n * sizeof(RASENTRYNAMEW);
        return n ? ERROR_BUFFER_TOO_SMALL : 0;
    }
    // The second call: check the records as RAS does, then fill them.
    p.entries.insert(p.entries.end(), p.growBeforeSecondCall, L"Grown");
    const DWORD room = *byteCount / sizeof(RASENTRYNAMEW);
    for (DWORD i = 0; i < room; ++i)
        p.recordSizesSeen.push_back(buffer[i].dwSize);
    if (room == 0 || buffer[0].dwSize != sizeof(RASENTRYNAMEW))
        return ERROR_INVALID_SIZE;
    const DWORD n = static_cast<DWORD>(p.entries.size());
    if (n > room) {
        *byteCount = n * sizeof(RASENTRYNAMEW);
        *entryCount = n;
        return ERROR_BUFFER_TOO_SMALL;
    }
    for (DWORD i = 0; i < n; ++i) {
        wcsncpy(buffer[i].szEntryName, p.entries[i].c_str(), RAS_MaxEntryName);
        buffer[i].dwFlags = REN_User;
    }
    *entryCount = n;
    return 0;
}

inline BOOL WINAPI SetOption(HINTERNET internet, DWORD option, LPVOID buffer, DWORD length) {
    Platform& p = *current;
    SetCall call;
    call.option = option;
    call.nullHandle = internet == nullptr;
    call.nullBuffer = buffer == nullptr;
    call.length = length;
    if (option == INTERNET_OPTION_PER_CONNECTION_OPTION && buffer) {
        const auto* list = static_cast<const INTERNET_PER_CONN_OPTION_LISTW*>(buffer);
        call.lan = list->pszConnection == nullptr;
        if (list->pszConnection)
            call.connection = list->pszConnection;
        call.listSize = list->dwSize;
        call.optionCount = list->dwOptionCount;
        call.optionError = list->dwOptionError;
        for (DWORD i = 0; i < list->dwOptionCount; ++i) {
            const INTERNET_PER_CONN_OPTIONW& o = list->pOptions[i];
            Option copy;
            copy.id = o.dwOption;
            if (o.dwOption == INTERNET_PER_CONN_FLAGS) {
                copy.value = o.Value.dwValue;
            } else {
                copy.raw = o.Value.pszValue;
                if (o.Value.pszValue)
                    copy.text = o.Value.pszValue;
            }
            call.options.push_back(copy);
        }
    }
    p.calls.push_back(call);
    const int connection = p.connectionsStarted() - 1;
    if (p.failAllWrites || (connection == p.failConnection && option == p.failOption)) {
        SetLastError(p.failCode);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

inline void* AllocatePhoneBook(SIZE_T bytes) {
    Platform& p = *current;
    p.phoneBookBytes = bytes;
    if (p.failPhoneBookAllocation)
        return nullptr;
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
    p.phoneBooksAllocated.push_back(block);
    return block;
}

inline void FreePhoneBook(void* block) {
    current->phoneBooksFreed.push_back(block);
    HeapFree(GetProcessHeap(), 0, block);
}

inline void* AllocateOptions(std::size_t count, std::size_t size) {
    Platform& p = *current;
    if (p.failOptionAllocation)
        return nullptr;
    void* block = std::calloc(count, size);
    p.optionArraysAllocated.push_back(block);
    return block;
}

inline void FreeOptions(void* block) {
    current->optionArraysFreed.push_back(block);
    std::free(block);
}

inline void ExitProcessRecorded(UINT code) {
    current->exitCodes.push_back(code);
}

// Installs a Platform for its lifetime and puts the real table back afterwards.
class Installed {
  public:
    explicit Installed(Platform& platform) : saved_(ProxySystem) {
        current = &platform;
        ProxySystem = ProxyPlatform{EnumEntries,     SetOption,   AllocatePhoneBook,  FreePhoneBook,
                                    AllocateOptions, FreeOptions, ExitProcessRecorded};
    }
    ~Installed() {
        ProxySystem = saved_;
        current = nullptr;
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

  private:
    ProxyPlatform saved_;
};

// Everything written to the C runtime's standard error while it lives, byte for byte.
class StderrCapture {
  public:
    StderrCapture() {
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        GetTempFileNameW(dir, L"qpx", 0, path_);
        std::fflush(stderr);
        saved_ = _dup(2);
        const int fd = _wopen(path_, _O_WRONLY | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        _dup2(fd, 2);
        _close(fd);
    }
    ~StderrCapture() {
        restore();
        DeleteFileW(path_);
    }
    std::string text() {
        restore();
        std::string data;
        if (FILE* f = _wfopen(path_, L"rb")) {
            char chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
                data.append(chunk, n);
            std::fclose(f);
        }
        return data;
    }

  private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        _dup2(saved_, 2);
        _close(saved_);
        saved_ = -1;
    }
    wchar_t path_[MAX_PATH] = {};
    int saved_ = -1;
};

// The system's text for `code` as the program prints it (UTF-8), or "(null)".
inline std::string SystemText(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (!text)
        return "(null)";
    char narrow[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    LocalFree(text);
    return narrow;
}

} // namespace fake
