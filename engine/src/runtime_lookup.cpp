// Where the published loader finds an installed WebView2 runtime, and what it reads of one
// without running it.
#include "runtime_lookup.h"
#include "platform.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace quorvex_engine {

const wchar_t kRuntimeDll[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
const char kRuntimeEntry[] = "CreateWebViewEnvironmentWithOptionsInternal";

namespace {

constexpr int kInstalledRuntime = 0; // an Evergreen runtime found through its registration
constexpr int kFixedRuntime = 1;     // a runtime folder named outright
// Policy keys of the loader's settings; each holds values named by an executable or "*".
const wchar_t kPolicyRoot[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";
const wchar_t kClientStateKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
// The oldest runtime that offers every interface WebView2.h declares; older ones are skipped.
const unsigned kMinimumRuntime[4] = {86, 0, 616, 0};

struct Channel {
    const wchar_t* id;   // EdgeUpdate's application id
    const wchar_t* name; // appended to the version of a pre-release runtime
};
// Stable first; the release channel preference 1 reverses the order.
const Channel kChannels[] = {
    {L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L""},
    {L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", L"beta"},
    {L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"dev"},
    {L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", L"canary"},
};

// A path that does not fit is cut and the call returns the full buffer size, so only n below the
// size is a whole path; otherwise the buffer doubles (260, 520, ...) and the call is repeated.
// Empty when the call fails.
std::wstring ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (!n)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring ExecutableName() {
    std::wstring path = ExecutablePath();
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Reads a string value in two calls, the first for its size, the second for its text. `view` picks
// the 32-bit or 64-bit registry view, or 0 for the process's own. A missing key, a missing value
// or another type gives "".
std::wstring RegistryText(HKEY root, const std::wstring& key, const wchar_t* value, REGSAM view) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
        return {};
    std::wstring text;
    DWORD size = 0;
    if (RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &size) ==
            ERROR_SUCCESS &&
        size >= sizeof(wchar_t)) {
        // The size is in bytes and counts the terminator: "abc" reports 8, which makes 4
        // characters here, and wcslen then cuts the text back to 3.
        text.resize(size / sizeof(wchar_t));
        // This fails if the value grew after it was measured; the half-filled text is then
        // dropped.
        if (RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, &text[0], &size) ==
            ERROR_SUCCESS)
            text.resize(wcslen(text.c_str()));
        else
            text.clear();
    }
    RegCloseKey(opened);
    return text;
}

// A policy value as text (a number is read as its decimal text), or "".
std::wstring PolicyText(HKEY root, const std::wstring& key, const wchar_t* value) {
    DWORD number = 0, size = sizeof number;
    // The type filter makes this call fail for a string value, which then falls through to
    // RegistryText. A DWORD of 1 comes back as "1", so callers parse it just like the environment
    // variable.
    if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &number, &size) ==
        ERROR_SUCCESS)
        return std::to_wstring(number);
    return RegistryText(root, key, value, 0);
}

// One of the published loader's settings: the environment variable, else the policy value
// for this executable or for every program ("*"), machine-wide before the user's. Empty when
// none is set.
std::wstring LoaderOverride(const wchar_t* variable, const wchar_t* policy) {
    std::wstring value = Env(variable);
    if (!value.empty())
        return value;
    // Kept in a variable because the loop below holds a pointer into it. The order is this
    // executable then "*" under the machine's root, then the same two under the user's.
    const std::wstring exe = ExecutableName();
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        for (const wchar_t* name : {exe.c_str(), L"*"}) {
            value = PolicyText(root, kPolicyRoot + std::wstring(policy), name);
            if (!value.empty())
                return value;
        }
    }
    return {};
}

// A folder that is neither "X:\..." nor "\\server\..." belongs to the executable's folder,
// not to whatever the current directory happens to be.
std::wstring ResolveFolder(const std::wstring& folder) {
    // With the program in C:\app, "runtime" becomes C:\app\runtime, while D:\runtime and
    // \\server\runtime stay as they are.
    const bool drive = folder.size() >= 3 && iswalpha(folder[0]) && folder[1] == L':' &&
                       (folder[2] == L'\\' || folder[2] == L'/');
    const bool unc = folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\';
    return drive || unc ? folder : Join(ExecutableFolder(), folder);
}

} // namespace

std::wstring FullPath(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (!n)
        return {};
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    // The first call's count includes the terminator and the second's does not, so success gives n
    // below the buffer size. Anything else means the path no longer fit, and the result is empty.
    full.resize(n < full.size() ? n : 0);
    return full;
}

// The folder comes without a trailing separator, and is empty when the executable's path is
// unknown; callers must check before joining a name to it.
std::wstring ExecutableFolder() {
    std::wstring path = ExecutablePath();
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Missing parts stay 0: "1.2" returns 2 with parts 1, 2, 0, 0, and "120.0.6099.224 beta" returns
// 4. A refused text returns 0 but may leave numbers already read in `parts`, so callers must look
// at the count first.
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
            // Checked after each digit, while the 64-bit value still has room, so a long run of
            // digits cannot wrap around to a small number.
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

int Compare(const unsigned (&a)[4], const unsigned (&b)[4]) {
    for (int i = 0; i < 4; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

bool AcceptedRuntimeVersion(const std::wstring& version) {
    unsigned parts[4];
    return ParseVersion(version.c_str(), parts) == 4 && version.find(L' ') == std::wstring::npos &&
           Compare(parts, kMinimumRuntime) >= 0;
}

std::wstring LastComponent(std::wstring path) {
    // Without this a folder written with a trailing backslash would yield an empty name instead of
    // its version.
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

LoaderSettings ReadLoaderSettings(PCWSTR browserExecutableFolder) {
    LoaderSettings settings;
    settings.folder =
        LoaderOverride(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder");
    // The program's own folder, which may be null, counts only when neither the environment nor
    // the policy names one.
    if (settings.folder.empty() && browserExecutableFolder)
        settings.folder = browserExecutableFolder;
    settings.userData = LoaderOverride(L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder");
    settings.arguments =
        LoaderOverride(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"AdditionalBrowserArguments");
    // An unset or non-numeric preference parses as 0 and keeps the stable channel first.
    settings.reversed =
        wcstol(LoaderOverride(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference")
                   .c_str(),
               nullptr, 10) == 1;
    return settings;
}

std::vector<RuntimeFolder> RuntimeFolders(const LoaderSettings& settings) {
    // A named folder is neither checked for existence nor held to the minimum version here, and
    // its version is left empty for the caller to find out.
    if (!settings.folder.empty())
        return {{ResolveFolder(settings.folder), kFixedRuntime, {}}};
    std::vector<RuntimeFolder> found;
    const size_t channels = ARRAYSIZE(kChannels);
    for (size_t i = 0; i < channels; ++i) {
        // Reversed, i = 0 picks index 3, canary, and i = 3 picks index 0, stable.
        const Channel& channel = kChannels[settings.reversed ? channels - 1 - i : i];
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            // The 32-bit view is named outright so that a 64-bit process reads the same
            // registrations as a 32-bit one.
            std::wstring folder = RegistryText(root, kClientStateKey + std::wstring(channel.id),
                                               L"EBWebView", KEY_WOW64_32KEY);
            // A registered folder ends in its version, such as ...\120.0.6099.224. The channel
            // name is added only after the check, giving "120.0.6099.224 beta".
            std::wstring version = LastComponent(folder);
            if (folder.empty() || !AcceptedRuntimeVersion(version))
                continue;
            if (*channel.name)
                version += std::wstring(L" ") + channel.name;
            found.push_back({folder, kInstalledRuntime, version});
        }
    }
    return found;
}

// Maps the file as plain data and follows its headers to the export directory and its table of
// names. Addresses in there refer to the loaded image, so `at` turns each into a file offset
// first. A file that cannot be opened or is not a 64-bit image gives false.
bool HasExport(const std::wstring& path, const char* name) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    // An empty file cannot be mapped, so it is ruled out first.
    HANDLE mapping = GetFileSizeEx(file, &size) && size.QuadPart > 0
                         ? CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)
                         : nullptr;
    CloseHandle(file);
    if (!mapping)
        return false;
    const auto* base = static_cast<const BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    // The view keeps the mapping and the file open by itself, so both handles can go now; `base`
    // stays valid until UnmapViewOfFile.
    CloseHandle(mapping);
    if (!base)
        return false;
    const ULONGLONG length = static_cast<ULONGLONG>(size.QuadPart);
    bool found = false;
    // The file offset of an address in the image, or 0 when it lies outside the file.
    auto at = [&](const IMAGE_NT_HEADERS64* nt, DWORD rva, DWORD bytes) -> ULONGLONG {
        const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
            if (rva >= section->VirtualAddress &&
                rva - section->VirtualAddress < section->SizeOfRawData) {
                // For a section at address 0x2000 whose data starts at file offset 0x600, address
                // 0x2010 gives 0x610. Offset 0 can stand for failure because the DOS header lies
                // there.
                ULONGLONG offset =
                    ULONGLONG(section->PointerToRawData) + (rva - section->VirtualAddress);
                return offset + bytes <= length ? offset : 0;
            }
        }
        return 0;
    };
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (length >= sizeof *dos && dos->e_magic == IMAGE_DOS_SIGNATURE && dos->e_lfanew > 0 &&
        ULONGLONG(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) <= length) {
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
        // The end of the section table, which follows an optional header of variable size. It must
        // lie within the file before `at` may walk the sections.
        const ULONGLONG sections =
            ULONGLONG(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
            nt->FileHeader.SizeOfOptionalHeader +
            ULONGLONG(nt->FileHeader.NumberOfSections) * sizeof(IMAGE_SECTION_HEADER);
        // The magic has to be the 64-bit one because a 32-bit optional header places its data
        // directories elsewhere.
        if (nt->Signature == IMAGE_NT_SIGNATURE &&
            nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC && sections <= length &&
            nt->OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_EXPORT) {
            const IMAGE_DATA_DIRECTORY& directory =
                nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
            ULONGLONG exports = directory.VirtualAddress ? at(nt, directory.VirtualAddress,
                                                              sizeof(IMAGE_EXPORT_DIRECTORY))
                                                         : 0;
            if (exports) {
                const auto* table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + exports);
                ULONGLONG names =
                    at(nt, table->AddressOfNames, table->NumberOfNames * sizeof(DWORD));
                // The terminator is compared too, so a longer export that merely begins with
                // `name` does not match.
                const size_t wanted = strlen(name) + 1;
                for (DWORD i = 0; names && i < table->NumberOfNames && !found; ++i) {
                    DWORD rva = reinterpret_cast<const DWORD*>(base + names)[i];
                    ULONGLONG text = at(nt, rva, static_cast<DWORD>(wanted));
                    found = text && memcmp(base + text, name, wanted) == 0;
                }
            }
        }
    }
    UnmapViewOfFile(base);
    return found;
}

// The numbers come from the fixed part of the version resource, not from its translated strings.
// `info` points into `data`, so the text is built while that buffer is alive.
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
    // Each DWORD packs two 16-bit parts, the high one first: 0x00780000 and 0x17D300E0 give
    // 120.0.6099.224.
    return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." +
           std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
           std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." +
           std::to_wstring(LOWORD(info->dwFileVersionLS));
}

} // namespace quorvex_engine
