// The WebView2 entry points: which browser serves them (the WebView2 loader beside the
// executable, the installed WebView2 runtime, or this engine's own browser), and the free
// functions that report and compare browser versions.
//
// The loader is loaded at run time, by full path, from the executable's folder only: a
// load-time import would keep the program from starting at all on a machine without it, and
// a bare name would let the DLL search path pick some other file.
#include "internal.h"
#include "system_webview.h"

#include <cwchar>

namespace quorvex_engine {

namespace {

using EnvironmentHandler = ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using LoaderCreateFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                EnvironmentHandler*);
using LoaderVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
// The runtime's own entry, called the way the open-source loaders call it: whether to look
// for a running browser of the same data folder, the kind of runtime, then the public
// arguments.
using RuntimeCreateFn = HRESULT(STDAPICALLTYPE*)(bool, int, PCWSTR,
                                                 ICoreWebView2EnvironmentOptions*,
                                                 EnvironmentHandler*);

const wchar_t kLoaderDll[] = L"WebView2Loader.dll";
const wchar_t kRuntimeDll[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
const char kRuntimeEntry[] = "CreateWebViewEnvironmentWithOptionsInternal";
constexpr int kInstalledRuntime = 0; // an Evergreen runtime found through its registration
constexpr int kFixedRuntime = 1;     // a runtime folder named outright
const wchar_t kPolicyKey[] =
    L"Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";
const wchar_t kClientStateKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
// The oldest runtime that offers every interface WebView2.h declares; older ones are skipped.
const unsigned kMinimumRuntime[4] = {86, 0, 616, 0};

struct Channel {
    const wchar_t* id;   // EdgeUpdate's application id
    const wchar_t* name; // appended to the version of a pre-release runtime
};
// Stable first; WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1 reverses the order.
const Channel kChannels[] = {
    {L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L""},
    {L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", L"beta"},
    {L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"dev"},
    {L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", L"canary"},
};

std::wstring Env(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, ARRAYSIZE(buffer));
    return n && n < ARRAYSIZE(buffer) ? std::wstring(buffer, n) : std::wstring();
}

// QUORVEX_WEBVIEW: "system" (loader and installed runtime only), "engine" (this engine
// only), otherwise the platform's default: all of them on Windows, the engine alone under
// Wine, which cannot run the runtime.
bool SystemAllowed() {
    std::wstring chosen = Env(L"QUORVEX_WEBVIEW");
    if (_wcsicmp(chosen.c_str(), L"system") == 0)
        return true;
    if (_wcsicmp(chosen.c_str(), L"engine") == 0)
        return false;
    return !RunningUnderWine();
}

bool EngineAllowed() {
    return _wcsicmp(Env(L"QUORVEX_WEBVIEW").c_str(), L"system") != 0;
}

bool IsFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Join(std::wstring folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    return folder + name;
}

std::wstring FullPath(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (!n)
        return {};
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    full.resize(n < full.size() ? n : 0);
    return full;
}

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

std::wstring ExecutableFolder() {
    std::wstring path = ExecutablePath();
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring ExecutableName() {
    std::wstring path = ExecutablePath();
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Up to four dot-separated numbers, then the end or a space (a channel name may follow);
// returns how many numbers were read, 0 when the text is not a version.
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

int Compare(const unsigned (&a)[4], const unsigned (&b)[4]) {
    for (int i = 0; i < 4; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// A runtime folder's version, its last component, if the runtime is one we can use.
bool AcceptedRuntimeVersion(const std::wstring& version) {
    unsigned parts[4];
    return ParseVersion(version.c_str(), parts) == 4 && version.find(L' ') == std::wstring::npos &&
           Compare(parts, kMinimumRuntime) >= 0;
}

std::wstring LastComponent(std::wstring path) {
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring RegistryText(HKEY root, const std::wstring& key, const wchar_t* value, REGSAM view) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
        return {};
    std::wstring text;
    DWORD size = 0;
    if (RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &size) ==
            ERROR_SUCCESS &&
        size >= sizeof(wchar_t)) {
        text.resize(size / sizeof(wchar_t));
        if (RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, &text[0], &size) ==
            ERROR_SUCCESS)
            text.resize(wcslen(text.c_str()));
        else
            text.clear();
    }
    RegCloseKey(opened);
    return text;
}

struct RuntimeFolder {
    std::wstring folder;
    int kind;
    std::wstring version; // known for registered runtimes
};

// Where an installed runtime may be, in the order the published loader looks.
std::vector<RuntimeFolder> RuntimeFolders(PCWSTR browserExecutableFolder) {
    std::vector<RuntimeFolder> found;
    std::wstring named = Env(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
    if (!named.empty())
        found.push_back({named, kFixedRuntime, {}});
    const std::wstring exe = ExecutableName();
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        for (const wchar_t* value : {exe.c_str(), L"*"}) {
            std::wstring folder = RegistryText(root, kPolicyKey, value, 0);
            if (!folder.empty())
                found.push_back({folder, kFixedRuntime, {}});
        }
    }
    if (browserExecutableFolder && *browserExecutableFolder)
        found.push_back({browserExecutableFolder, kFixedRuntime, {}});
    const bool reversed = Env(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE") == L"1";
    const size_t channels = ARRAYSIZE(kChannels);
    for (size_t i = 0; i < channels; ++i) {
        const Channel& channel = kChannels[reversed ? channels - 1 - i : i];
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            std::wstring folder = RegistryText(root, kClientStateKey + std::wstring(channel.id),
                                               L"EBWebView", KEY_WOW64_32KEY);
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

// The export of a DLL loaded by its full path, or nullptr (and the DLL unloaded again).
template <class Fn> Fn LoadExport(const std::wstring& path, const char* name) {
    std::wstring full = FullPath(path);
    if (full.empty() || !IsFile(full))
        return nullptr;
    HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return nullptr;
    Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!fn)
        FreeLibrary(module);
    // A module whose entry was called stays loaded: it may hold references it took, even
    // after failing.
    return fn;
}

std::wstring LoaderPath() {
    std::wstring folder = ExecutableFolder();
    return folder.empty() ? std::wstring() : Join(folder, kLoaderDll);
}

bool CreateThroughSystem(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                         ICoreWebView2EnvironmentOptions* options, EnvironmentHandler* handler) {
    if (auto create =
            LoadExport<LoaderCreateFn>(LoaderPath(), "CreateCoreWebView2EnvironmentWithOptions")) {
        if (SUCCEEDED(create(browserExecutableFolder, userDataFolder, options, handler)))
            return true;
    }
    for (const RuntimeFolder& runtime : RuntimeFolders(browserExecutableFolder)) {
        auto create = LoadExport<RuntimeCreateFn>(Join(runtime.folder, kRuntimeDll), kRuntimeEntry);
        if (create && SUCCEEDED(create(true, runtime.kind, userDataFolder, options, handler)))
            return true;
    }
    return false;
}

// The not-found answer goes through the handler from the thread's message loop, like every
// other answer; a thread timer reaches it also inside modal loops.
std::mutex PendingLock;
std::map<std::pair<DWORD, UINT_PTR>, EnvironmentHandler*> PendingNotFound;

void CALLBACK DeliverNotFound(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    EnvironmentHandler* handler = nullptr;
    {
        std::lock_guard<std::mutex> lock(PendingLock);
        auto found = PendingNotFound.find({GetCurrentThreadId(), timer});
        if (found == PendingNotFound.end())
            return;
        handler = found->second;
        PendingNotFound.erase(found);
    }
    handler->Invoke(kBrowserNotFound, nullptr);
    handler->Release();
}

HRESULT ReportNotFound(EnvironmentHandler* handler) {
    std::lock_guard<std::mutex> lock(PendingLock);
    UINT_PTR timer = SetTimer(nullptr, 0, 0, DeliverNotFound);
    if (!timer)
        return kBrowserNotFound;
    handler->AddRef();
    PendingNotFound[{GetCurrentThreadId(), timer}] = handler;
    return S_OK;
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

// Under Wine the engine's browser is a Unix program without a version resource: ask it. Its
// answer goes to a file, written by the shell itself (our handles may not reach the Unix
// side).
std::wstring UnixProgramVersion(const std::wstring& program) {
    using DosNameFn = WCHAR*(CDECL*)(LPCSTR);
    using UnixNameFn = char*(CDECL*)(LPCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto dos_name = reinterpret_cast<DosNameFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
    auto unix_name = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    wchar_t temp[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD n = GetTempPathW(ARRAYSIZE(temp), temp);
    if (!dos_name || !unix_name || !n || n >= ARRAYSIZE(temp) ||
        !GetTempFileNameW(temp, L"qvv", 0, name))
        return {};
    WCHAR* bash = dos_name("/bin/bash");
    char* output = unix_name(name);
    std::wstring command = L"/bin/bash -c " +
                           QuoteForCommandLine(L"exec \"$0\" --version >\"$1\" 2>/dev/null") +
                           L" " + QuoteForCommandLine(program) + L" " +
                           QuoteForCommandLine(output ? ToWide(output) : std::wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    BOOL started = bash && output &&
                   CreateProcessW(bash, &command[0], nullptr, nullptr, FALSE, DETACHED_PROCESS,
                                  nullptr, nullptr, &startup, &process);
    HeapFree(GetProcessHeap(), 0, bash);
    HeapFree(GetProcessHeap(), 0, output);
    std::string text;
    if (started) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // The shell's process handle does not follow the Unix program: wait for its line.
        for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(20)) {
            HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                break;
            char buffer[1024];
            DWORD got = 0;
            text.clear();
            if (ReadFile(file, buffer, sizeof buffer, &got, nullptr))
                text.assign(buffer, got);
            CloseHandle(file);
            if (text.find('\n') != std::string::npos)
                break;
        }
    }
    DeleteFileW(name);
    return VersionInText(ToWide(text));
}

std::wstring EngineBrowserVersion(PCWSTR browserExecutableFolder) {
    std::wstring browser =
        FindEngineBrowser(browserExecutableFolder ? browserExecutableFolder : L"");
    if (browser.empty())
        return {};
    return RunningUnderWine() ? UnixProgramVersion(browser) : FileVersion(browser);
}

std::wstring SystemBrowserVersion(PCWSTR browserExecutableFolder, LPWSTR* fromLoader) {
    if (auto get = LoadExport<LoaderVersionFn>(LoaderPath(),
                                               "GetAvailableCoreWebView2BrowserVersionString")) {
        LPWSTR version = nullptr;
        if (SUCCEEDED(get(browserExecutableFolder, &version)) && version) {
            *fromLoader = version;
            return {};
        }
        CoTaskMemFree(version);
    }
    for (const RuntimeFolder& runtime : RuntimeFolders(browserExecutableFolder)) {
        // The same check as before use, short of calling the entry.
        std::wstring dll = FullPath(Join(runtime.folder, kRuntimeDll));
        if (!LoadExport<RuntimeCreateFn>(dll, kRuntimeEntry))
            continue;
        if (!runtime.version.empty())
            return runtime.version;
        std::wstring version = FileVersion(dll);
        if (version.empty() && AcceptedRuntimeVersion(LastComponent(runtime.folder)))
            version = LastComponent(runtime.folder);
        if (!version.empty())
            return version;
    }
    return {};
}

} // namespace

} // namespace quorvex_engine

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
    using namespace quorvex_engine;
    if (!environmentCreatedHandler)
        return E_POINTER;
    if (SystemAllowed() && CreateThroughSystem(browserExecutableFolder, userDataFolder,
                                               environmentOptions, environmentCreatedHandler))
        return S_OK;
    if (EngineAllowed())
        return CreateEngineEnvironment(browserExecutableFolder, userDataFolder,
                                       environmentCreatedHandler);
    return ReportNotFound(environmentCreatedHandler);
}

STDAPI CreateCoreWebView2Environment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
    return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr,
                                                    environmentCreatedHandler);
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
                                                    LPWSTR* versionInfo) {
    using namespace quorvex_engine;
    if (!versionInfo)
        return E_POINTER;
    *versionInfo = nullptr;
    std::wstring version;
    if (SystemAllowed()) {
        version = SystemBrowserVersion(browserExecutableFolder, versionInfo);
        if (*versionInfo)
            return S_OK;
    }
    if (version.empty() && EngineAllowed())
        version = EngineBrowserVersion(browserExecutableFolder);
    if (version.empty())
        return kBrowserNotFound;
    *versionInfo = CoTaskCopy(version);
    return *versionInfo ? S_OK : E_OUTOFMEMORY;
}

STDAPI CompareBrowserVersions(PCWSTR version1, PCWSTR version2, int* result) {
    using namespace quorvex_engine;
    if (!result)
        return E_POINTER;
    unsigned first[4], second[4];
    if (!ParseVersion(version1, first) || !ParseVersion(version2, second))
        return E_INVALIDARG;
    *result = Compare(first, second);
    return S_OK;
}
