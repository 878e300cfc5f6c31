// The WebView2 entry points: which browser serves them (the WebView2 loader beside the
// executable, the installed WebView2 runtime, or this engine's own browser), and the free
// functions that report and compare browser versions.
//
// The loader is loaded at run time, by full path, from the executable's folder only: a
// load-time import would keep the program from starting at all on a machine without it, and
// a bare name would let the DLL search path pick some other file. Calling the runtime
// directly, we do what the published loader does around that call: its overrides from the
// environment and the policy, and one retry of a failure that comes through the handler.
#include "system_webview.h"
#include "com_types.h"
#include "launch.h"
#include "platform.h"
#include "runtime_lookup.h"
#include "text.h"
#include "ui_queue.h"

#include <functional>
#include <optional>
#include <string>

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
// QUORVEX_WEBVIEW: "system" (loader and installed runtime only), "engine" (this engine
// only), "auto" (Windows' order, also under Wine), otherwise the platform's default: all of
// them on Windows, the engine alone under Wine, which cannot run the runtime.
bool SystemAllowed() {
    std::wstring chosen = Env(L"QUORVEX_WEBVIEW");
    if (_wcsicmp(chosen.c_str(), L"system") == 0 || _wcsicmp(chosen.c_str(), L"auto") == 0)
        return true;
    if (_wcsicmp(chosen.c_str(), L"engine") == 0)
        return false;
    return !RunningUnderWine();
}

bool EngineAllowed() {
    return _wcsicmp(Env(L"QUORVEX_WEBVIEW").c_str(), L"system") != 0;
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

// The program's options as the runtime sees them, with the browser arguments of the
// environment or the policy added after the program's own (Chromium takes the last of a
// repeated switch, so the override wins). Made also when the program passed no options.
class CombinedOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
  public:
    CombinedOptions(ICoreWebView2EnvironmentOptions* program, const std::wstring& added)
        : program_(program) {
        LPWSTR own = nullptr;
        if (program)
            program->get_AdditionalBrowserArguments(&own);
        arguments_ = own && *own ? std::wstring(own) + L" " + added : added;
        CoTaskMemFree(own);
    }
    // Newer option interfaces the program's object offers are its own to answer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        HRESULT hr = ComObject<ICoreWebView2EnvironmentOptions>::QueryInterface(riid, out);
        if (hr == E_NOINTERFACE && program_)
            hr = program_->QueryInterface(riid, out);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return Text(value, arguments_);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        arguments_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        return program_ ? program_->get_Language(value) : Text(value, L"");
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        return program_ ? program_->put_Language(value) : E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return program_ ? program_->get_TargetCompatibleBrowserVersion(value)
                        : Text(value, L"86.0.616.0"); // kMinimumRuntime
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        return program_ ? program_->put_TargetCompatibleBrowserVersion(value) : E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (program_)
            return program_->get_AllowSingleSignOnUsingOSPrimaryAccount(allow);
        if (!allow)
            return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
        return program_ ? program_->put_AllowSingleSignOnUsingOSPrimaryAccount(allow) : E_NOTIMPL;
    }

  private:
    static HRESULT Text(LPWSTR* out, const std::wstring& text) {
        if (!out)
            return E_POINTER;
        *out = CoTaskCopy(text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    ComPtr<ICoreWebView2EnvironmentOptions> program_;
    std::wstring arguments_;
};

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
                 bool engine)
        : call_(std::move(call)), retries_(retries), program_(program),
          folder_(folder ? folder : L""), data_(data ? data : L""), engine_(engine) {}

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
        if (engine_ &&
            SUCCEEDED(CreateEngineEnvironment(folder_.c_str(), data_.c_str(), program_.Get())))
            return S_OK;
        program_->Invoke(failure, nullptr);
        return S_OK;
    }

  private:
    Call call_;
    int retries_;
    ComPtr<EnvironmentHandler> program_;
    std::wstring folder_, data_; // the program's, for the engine
    bool engine_;
    bool answered_ = false;
};

// Hands the request to the loader beside the executable, else to the first runtime whose
// entry takes it; false when none did. What they answer later goes through a SystemAnswer.
bool CreateThroughSystem(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                         ICoreWebView2EnvironmentOptions* options, EnvironmentHandler* handler,
                         bool engine) {
    auto start = [&](SystemAnswer::Call call, int retries) {
        auto answer = Adopt(new SystemAnswer(std::move(call), retries, handler,
                                             browserExecutableFolder, userDataFolder, engine));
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
    ComPtr<ICoreWebView2EnvironmentOptions> passed(options);
    if (!settings.arguments.empty())
        passed = Adopt(new CombinedOptions(options, settings.arguments));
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

// Answers that go through the handler from the thread's message loop, like every other
// answer, once what the loop already holds is through; the queue's timer reaches it also
// inside modal loops.
HRESULT ReportLater(EnvironmentHandler* handler, HRESULT error) {
    ComPtr<EnvironmentHandler> held(handler);
    auto answer = [held, error] { held->Invoke(error, nullptr); };
    return UiQueue::ForCurrentThread()->PostDelayed(0, answer) ? S_OK : error;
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

// Under Wine the engine's browser is a Unix program without a version resource: ask it. Its
// answer goes to a file, written by the shell itself (our handles may not reach the Unix
// side).
std::wstring UnixProgramVersion(const std::wstring& program) {
    wchar_t temp[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD n = GetTempPathW(ARRAYSIZE(temp), temp);
    if (!n || n >= ARRAYSIZE(temp) || !GetTempFileNameW(temp, L"qvv", 0, name))
        return {};
    const std::wstring bash = DosPath("/bin/bash");
    const std::string output = UnixPath(name);
    std::wstring command = L"/bin/bash -c " +
                           QuoteArgument(L"exec \"$0\" --version >\"$1\" 2>/dev/null") + L" " +
                           QuoteArgument(program) + L" " + QuoteArgument(ToWide(output));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    BOOL started = !bash.empty() && !output.empty() &&
                   CreateProcessW(bash.c_str(), &command[0], nullptr, nullptr, FALSE,
                                  DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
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
    // As the loaders answer: from the folder's name or the file's version, without loading the
    // runtime (its start-up code would run); the same candidates as before use, short of
    // calling the entry.
    for (const RuntimeFolder& runtime :
         RuntimeFolders(ReadLoaderSettings(browserExecutableFolder))) {
        std::wstring dll = FullPath(Join(runtime.folder, kRuntimeDll));
        if (dll.empty() || !IsFile(dll) || !HasExport(dll, kRuntimeEntry))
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
        return CreateEngineEnvironment(browserExecutableFolder, userDataFolder,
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
    *result = Compare(first, second);
    return S_OK;
}
