// The WebView2 entry points: which browser serves them (the WebView2 loader beside the
// executable, the installed WebView2 runtime, or this engine's own browser), and the free
// functions that report and compare browser versions.
//
// The loader is loaded at run time, by full path, from the executable's folder only: a
// load-time import would keep the program from starting at all on a machine without it, and
// a bare name would let the DLL search path pick some other file. Calling the runtime
// directly, we do what the published loader does around that call: its overrides from the
// environment and the policy, and one retry of a failure that comes through the handler.
#include "internal.h"
#include "overrides.h"
#include "engine_environment.h"
#include "runtime_search.h"
#include "versions.h"

#include <cstddef>
#include <cstring>
#include <cwctype>
#include <cwchar>
#include <optional>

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

} // namespace

// QUORVEX_WEBVIEW: "system" (loader and installed runtime only), "engine" (this engine
// only), "auto" (Windows' order, also under Wine), otherwise the platform's default: all of
// them on Windows, the engine alone under Wine, which cannot run the runtime. An elevated
// host has the default.
bool SystemAllowed() {
    std::wstring chosen = HostVariable(L"QUORVEX_WEBVIEW");
    if (_wcsicmp(chosen.c_str(), L"system") == 0 || _wcsicmp(chosen.c_str(), L"auto") == 0)
        return true;
    if (_wcsicmp(chosen.c_str(), L"engine") == 0)
        return false;
    return !RunningUnderWine();
}

bool EngineAllowed() {
    return _wcsicmp(HostVariable(L"QUORVEX_WEBVIEW").c_str(), L"system") != 0;
}

namespace {

std::wstring FullPath(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (!n)
        return {};
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    full.resize(n < full.size() ? n : 0);
    return full;
}

// A runtime folder's version, its last component, if the runtime is one we can use.
bool AcceptedRuntimeVersion(const std::wstring& version) {
    unsigned parts[4];
    return ParseVersion(version.c_str(), parts) == 4 && version.find(L' ') == std::wstring::npos &&
           CompareVersions(parts, kMinimumRuntime) >= 0;
}

std::wstring LastComponent(std::wstring path) {
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

} // namespace

LoaderSettings ReadLoaderSettings(PCWSTR browserExecutableFolder) {
    LoaderSettings settings;
    settings.folder =
        LoaderOverride(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder");
    if (settings.folder.empty() && browserExecutableFolder)
        settings.folder = browserExecutableFolder;
    settings.userData = LoaderOverride(L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder");
    settings.reversed =
        wcstol(LoaderOverride(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference")
                   .c_str(),
               nullptr, 10) == 1;
    return settings;
}

namespace {

// A folder that is neither "X:\..." nor "\\server\..." belongs to the executable's folder,
// not to whatever the current directory happens to be.
std::wstring ResolveFolder(const std::wstring& folder) {
    const bool drive = folder.size() >= 3 && iswalpha(folder[0]) && folder[1] == L':' &&
                       (folder[2] == L'\\' || folder[2] == L'/');
    const bool unc = folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\';
    return drive || unc ? folder : Join(ExecutableFolder(), folder);
}

} // namespace

// Where an installed runtime may be, in the order the published loader looks: a folder named
// outright is the only one looked at. An elevated host leaves out the runtimes installed for
// one user.
std::vector<RuntimeFolder> RuntimeFolders(const LoaderSettings& settings) {
    if (!settings.folder.empty())
        return {{ResolveFolder(settings.folder), kFixedRuntime, {}}};
    const bool elevated = ElevatedHost();
    std::vector<RuntimeFolder> found;
    const size_t channels = ARRAYSIZE(kChannels);
    for (size_t i = 0; i < channels; ++i) {
        const Channel& channel = kChannels[settings.reversed ? channels - 1 - i : i];
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            if (elevated && root == HKEY_CURRENT_USER)
                continue;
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

namespace {

// The export of a DLL loaded by its full path, or nullptr (and the DLL unloaded again).
template <class Fn> Fn LoadExport(const std::wstring& path, const char* name) {
    std::wstring full = FullPath(path);
    if (full.empty() || !IsFile(full))
        return nullptr;
    // Its own dependencies come from its own folder and System32, never from the program's
    // folder or the current one.
    HMODULE module = LoadLibraryExW(
        full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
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

// A failure or a missing environment: the code the program is given for it.
HRESULT FailureOf(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result))
        return result;
    return environment ? S_OK : E_UNEXPECTED;
}

// Stands between the loader or the runtime and the program's handler, on the calling
// thread. The runtime reports most failures here rather than through its return value (a
// user data folder it cannot write, a broken install): the call is made once more, as the
// published loader does, and then the engine takes over where it may, or else the program
// gets the failure. Either way the program's handler is invoked once.
class SystemAnswer final : public ComObject<EnvironmentHandler> {
  public:
    using Call = std::function<HRESULT(EnvironmentHandler*)>;
    SystemAnswer(Call call, int retries, EnvironmentHandler* program, PCWSTR folder, PCWSTR data,
                 ICoreWebView2EnvironmentOptions* options, bool engine)
        : call_(std::move(call)), retries_(retries), program_(program),
          folder_(folder ? folder : L""), data_(data ? data : L""), options_(options),
          engine_(engine) {}

    HRESULT Start() { return call_(this); }

    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result,
                                     ICoreWebView2Environment* environment) override {
        if (answered_)
            return S_OK;
        HRESULT failure = FailureOf(result, environment);
        if (SUCCEEDED(failure)) {
            answered_ = true;
            program_->Invoke(result, environment);
            return S_OK;
        }
        if (retries_ > 0) {
            --retries_;
            HRESULT again = call_(this);
            if (SUCCEEDED(again))
                return S_OK;
            failure = again;
        }
        answered_ = true;
        if (engine_ && SUCCEEDED(CreateEngineEnvironment(folder_.c_str(), data_.c_str(),
                                                         options_.Get(), program_.Get())))
            return S_OK;
        program_->Invoke(failure, nullptr);
        return S_OK;
    }

  private:
    Call call_;
    int retries_;
    ComPtr<EnvironmentHandler> program_;
    std::wstring folder_, data_; // the program's, for the engine
    ComPtr<ICoreWebView2EnvironmentOptions> options_;
    bool engine_;
    bool answered_ = false;
};

// Hands the request to the loader beside the executable, else to the first runtime whose
// entry takes it; false when none did. What they answer later goes through a SystemAnswer.
bool CreateThroughSystem(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                         ICoreWebView2EnvironmentOptions* options, EnvironmentHandler* handler,
                         bool engine) {
    auto start = [&](SystemAnswer::Call call, int retries) {
        auto answer =
            Adopt(new SystemAnswer(std::move(call), retries, handler, browserExecutableFolder,
                                   userDataFolder, options, engine));
        return SUCCEEDED(answer->Start());
    };
    if (auto create =
            LoadExport<LoaderCreateFn>(LoaderPath(), "CreateCoreWebView2EnvironmentWithOptions")) {
        // The loader retries by itself.
        std::optional<std::wstring> folder, data;
        if (browserExecutableFolder)
            folder = browserExecutableFolder;
        if (userDataFolder)
            data = userDataFolder;
        ComPtr<ICoreWebView2EnvironmentOptions> kept(options);
        auto call = [create, folder, data, kept](EnvironmentHandler* answer) {
            return create(folder ? folder->c_str() : nullptr, data ? data->c_str() : nullptr,
                          kept.Get(), answer);
        };
        if (start(call, 0))
            return true;
    }
    const LoaderSettings settings = ReadLoaderSettings(browserExecutableFolder);
    std::optional<std::wstring> data;
    if (!settings.userData.empty())
        data = settings.userData;
    else if (userDataFolder)
        data = userDataFolder;
    // The program's options as they are: the runtime applies the arguments' overrides.
    ComPtr<ICoreWebView2EnvironmentOptions> passed(options);
    for (const RuntimeFolder& runtime : RuntimeFolders(settings)) {
        auto create = LoadExport<RuntimeCreateFn>(Join(runtime.folder, kRuntimeDll), kRuntimeEntry);
        if (!create)
            continue;
        const int kind = runtime.kind;
        auto call = [create, kind, data, passed](EnvironmentHandler* answer) {
            return create(true, kind, data ? data->c_str() : nullptr, passed.Get(), answer);
        };
        if (start(call, 1))
            return true;
    }
    return false;
}

// An answer that goes through the handler from the thread's message loop, like every other
// answer; a timer reaches it also inside modal loops.
HRESULT ReportLater(EnvironmentHandler* handler, HRESULT error) {
    ComPtr<EnvironmentHandler> kept(handler);
    if (!UiQueue::ForCurrentThread()->PostAfter(0, [kept, error] { kept->Invoke(error, nullptr); }))
        return error;
    return S_OK;
}

// WebView2 runs only in a single-threaded apartment; on a thread that entered the
// multithreaded one the runtime answers RPC_E_CHANGED_MODE, and so do we, whoever would
// serve. A thread without COM of its own is left to whoever serves.
bool InMultithreadedApartment() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA &&
           qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA;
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
    // As the published loader answers: from the folder's name or the file's version, without
    // loading the runtime (its start-up code would run). The first candidate whose DLL is
    // there answers, whether or not the DLL has the entry: the loader does not look inside.
    for (const RuntimeFolder& runtime :
         RuntimeFolders(ReadLoaderSettings(browserExecutableFolder))) {
        std::wstring dll = FullPath(Join(runtime.folder, kRuntimeDll));
        if (dll.empty() || !IsFile(dll))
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
    if (InMultithreadedApartment())
        return ReportLater(environmentCreatedHandler, RPC_E_CHANGED_MODE);
    const bool engine = EngineAllowed();
    if (SystemAllowed() &&
        CreateThroughSystem(browserExecutableFolder, userDataFolder, environmentOptions,
                            environmentCreatedHandler, engine))
        return S_OK;
    if (engine)
        return CreateEngineEnvironment(browserExecutableFolder, userDataFolder, environmentOptions,
                                       environmentCreatedHandler);
    return ReportLater(environmentCreatedHandler, kBrowserNotFound);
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
    *result = CompareVersions(first, second);
    return S_OK;
}
