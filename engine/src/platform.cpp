// What the engine asks of the system it runs on.
#include "platform.h"

namespace quorvex_engine {

namespace {

using UnixNameFn = char*(CDECL*)(LPCWSTR);
using DosNameFn = WCHAR*(CDECL*)(LPCSTR);

// Wine's kernel32 exports this function and Windows' does not, so a null result is how
// RunningUnderWine tells the two apart. The static keeps the first answer, and the lookup runs
// once.
UnixNameFn UnixNameFunction() {
    static auto fn = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    return fn;
}

DosNameFn DosNameFunction() {
    static auto fn = reinterpret_cast<DosNameFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    return fn;
}

} // namespace

bool RunningUnderWine() {
    return UnixNameFunction() != nullptr;
}

std::string UnixPath(const std::wstring& windows_path) {
    UnixNameFn fn = UnixNameFunction();
    if (!fn)
        return {};
    char* name = fn(windows_path.c_str());
    if (!name)
        return {};
    std::string out = name;
    // Wine allocates the name on the process heap and leaves it to the caller, so it is copied
    // into `out` before it is freed.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

std::wstring DosPath(const std::string& unix_path) {
    DosNameFn fn = DosNameFunction();
    if (!fn)
        return {};
    WCHAR* name = fn(unix_path.c_str());
    if (!name)
        return {};
    std::wstring out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

bool IsFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Env(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, ARRAYSIZE(buffer));
    // On success n is the length without the terminator. It is 0 for an unset or empty variable,
    // and the size needed when the buffer is too small, so a cut-off value is never returned.
    return n && n < ARRAYSIZE(buffer) ? std::wstring(buffer, n) : std::wstring();
}

std::wstring Join(std::wstring folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    return folder + name;
}

std::wstring QuoteArgument(const std::wstring& argument) {
    // An empty argument must go on to become "", or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special only in front of a quote: there the run is doubled and one more
        // escapes the quote, so a\"b becomes "a\\\"b". Elsewhere the run is copied as it is.
        if (c == L'"')
            out.append(slashes * 2 + 1, L'\\');
        else
            out.append(slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    out += L'"';
    return out;
}

bool ReadLine(HANDLE pipe, std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        DWORD got = 0;
        // When the pipe ends or fails in mid-line, `line` still holds the bytes read since the
        // last line end.
        if (!ReadFile(pipe, &c, 1, &got, nullptr) || got == 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

bool WriteAll(HANDLE pipe, const std::string& data) {
    size_t done = 0;
    // A write may take only part of the data, so the rest is offered again; a write of nothing
    // counts as failure, or the loop could spin forever.
    while (done < data.size()) {
        DWORD wrote = 0;
        if (!WriteFile(pipe, data.data() + done, static_cast<DWORD>(data.size() - done), &wrote,
                       nullptr) ||
            wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

} // namespace quorvex_engine
