// Version reading: the numbers of a version text, their order, a file's version resource and a
// Unix program's --version line.
#include "versions.h"
#include "overrides.h"
#include "text.h"
#include "wine_paths.h"

namespace quorvex_engine {

namespace {

// The first word of a text that is a four-part version, e.g. of "Chromium 120.0.6099.224
// built on Debian".
std::wstring VersionInText(const std::wstring& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(L" \t\r\n", start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring word = text.substr(start, end - start);
        unsigned parts[4];
        if (ParseVersion(word.c_str(), parts) == 4)
            return word;
        start = end + 1;
    }
    return {};
}

std::wstring QuoteForCommandLine(const std::wstring& argument) {
    std::wstring out = L"\"";
    for (wchar_t c : argument) {
        if (c == L'"' || c == L'\\')
            out += L'\\';
        out += c;
    }
    return out + L"\"";
}

} // namespace

int ParseVersion(const wchar_t* text, unsigned (&parts)[4]) {
    int count = 0;
    for (unsigned& part : parts)
        part = 0;
    if (!text)
        return 0;
    const wchar_t* p = text;
    while (count < 4) {
        if (*p < L'0' || *p > L'9')
            return 0;
        unsigned long long value = 0;
        while (*p >= L'0' && *p <= L'9') {
            value = value * 10 + static_cast<unsigned>(*p++ - L'0');
            if (value > 0xFFFFFFFFull)
                return 0;
        }
        parts[count++] = static_cast<unsigned>(value);
        if (*p != L'.')
            break;
        ++p;
    }
    return *p == L'\0' || *p == L' ' ? count : 0;
}

int CompareVersions(const unsigned (&a)[4], const unsigned (&b)[4]) {
    for (int i = 0; i < 4; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

std::wstring FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (!size)
        return {};
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof *info)
        return {};
    return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." +
           std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
           std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." +
           std::to_wstring(LOWORD(info->dwFileVersionLS));
}

// Under Wine the engine's browser is a Unix program without a version resource: ask it. Its
// answer goes to a file, written by the shell itself (our handles may not reach the Unix
// side).
std::wstring StartUnixProgramVersion(const std::wstring& program) {
    // The file lives only for this reading; still, an elevated host takes no folder from
    // TMP/TEMP, which a standard user can point at a folder of theirs.
    wchar_t temp[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD n = 0;
    if (ElevatedHost()) {
        const std::wstring own = HostDataFolder();
        if (!own.empty() && own.size() < ARRAYSIZE(temp) - 1) {
            wcscpy_s(temp, own.c_str());
            n = static_cast<DWORD>(own.size());
        }
    } else {
        n = GetTempPathW(ARRAYSIZE(temp), temp);
    }
    if (!RunningUnderWine() || !n || n >= ARRAYSIZE(temp) ||
        !GetTempFileNameW(temp, L"qvv", 0, name))
        return {};
    std::string output = UnixPath(name);
    std::wstring command =
        L"/bin/bash -c " + QuoteForCommandLine(L"exec \"$0\" --version >\"$1\" 2>/dev/null") +
        L" " + QuoteForCommandLine(program) + L" " + QuoteForCommandLine(ToWide(output));
    if (output.empty() || !StartUnixProgram("/bin/bash", command, DETACHED_PROCESS)) {
        DeleteFileW(name);
        return {};
    }
    return name;
}

bool ReadUnixProgramVersion(const std::wstring& file, std::wstring& version) {
    version.clear();
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return true;
    char buffer[1024];
    DWORD got = 0;
    std::string text;
    if (ReadFile(handle, buffer, sizeof buffer, &got, nullptr))
        text.assign(buffer, got);
    CloseHandle(handle);
    if (text.find('\n') == std::string::npos)
        return false;
    DeleteFileW(file.c_str());
    version = VersionInText(ToWide(text));
    return true;
}

std::wstring UnixProgramVersion(const std::wstring& program) {
    const std::wstring file = StartUnixProgramVersion(program);
    if (file.empty())
        return {};
    std::wstring version;
    // The shell's process handle does not follow the Unix program: wait for its line.
    for (DWORD start = GetTickCount();
         !ReadUnixProgramVersion(file, version) && GetTickCount() - start < kUnixVersionWait;)
        Sleep(kUnixVersionPoll);
    DeleteFileW(file.c_str());
    return version;
}

} // namespace quorvex_engine
