// Stand-ins for the WebView2 loader (WebView2Loader.dll, built with QUORVEX_DOUBLE_LOADER)
// and for the runtime's EBWebView\x64\EmbeddedBrowserWebView.dll (QUORVEX_DOUBLE_RUNTIME).
// Each call is recorded (record.h), and so is each time the DLL is loaded to run. Like the
// real ones they answer later, from the caller's message loop, with an environment of their
// own. A file beside the DLL makes the entry fail: "fail" at once, "fail-later" through the
// handler every time, "fail-later-once" through the handler the first time only, "not-found"
// through the handler every time with what a chooser that finds no browser answers.
#include <WebView2.h>

#include "record.h"

#include <functional>
#include <map>

namespace {

HMODULE Self() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&Self), &module);
    return module;
}

std::wstring SelfPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(Self(), path, MAX_PATH);
    return path;
}

bool Marked(const wchar_t* name) {
    std::wstring path = SelfPath();
    std::wstring marker = path.substr(0, path.find_last_of(L'\\') + 1) + name;
    return GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FailMarked() {
    return Marked(L"fail");
}

// What the runtime reports for a user data folder it cannot write.
constexpr HRESULT kLateFailure = E_ACCESSDENIED;
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
int CreateCalls = 0;

// The calling thread's apartment as CoGetApartmentType reports it.
std::wstring Apartment() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(CoGetApartmentType(&type, &qualifier)))
        return L"none";
    if (type == APTTYPE_STA || type == APTTYPE_MAINSTA)
        return L"sta";
    return type == APTTYPE_MTA && qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA ? L"mta" : L"other";
}

// The browser arguments the options object gives, "(no options)" without one.
std::wstring Arguments(ICoreWebView2EnvironmentOptions* options) {
    if (!options)
        return L"(no options)";
    LPWSTR text = nullptr;
    HRESULT hr = options->get_AdditionalBrowserArguments(&text);
    std::wstring out = SUCCEEDED(hr) ? TextOrNull(text) : L"(failed)";
    CoTaskMemFree(text);
    return out;
}

std::wstring Who() {
#if defined(QUORVEX_DOUBLE_LOADER)
    return L"loader";
#else
    return L"runtime";
#endif
}

std::wstring Prefix(const wchar_t* entry) {
    return Who() + L"\tentry=" + entry + L"\tdll=" + SelfPath() + L"\tthread=" +
           std::to_wstring(GetCurrentThreadId());
}

// Tasks run by thread timers from the calling thread's message loop.
std::map<UINT_PTR, std::function<void()>> Later;

void CALLBACK RunLater(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    auto found = Later.find(timer);
    if (found == Later.end())
        return;
    auto task = std::move(found->second);
    Later.erase(found);
    task();
}

void Post(std::function<void()> task) {
    Later[SetTimer(nullptr, 0, 0, RunLater)] = std::move(task);
}

class Environment final : public ICoreWebView2Environment {
  public:
    explicit Environment(DWORD thread) : thread_(thread) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(riid, __uuidof(IUnknown)) ||
            IsEqualIID(riid, __uuidof(ICoreWebView2Environment))) {
            *out = static_cast<ICoreWebView2Environment*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&refs_);
        if (!left)
            delete this;
        return left;
    }
    // Records the window and the thread, then answers with no controller.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        DWORD owner = GetWindowThreadProcessId(parent, nullptr);
        Record(Prefix(L"controller") + L"\twindow=" +
               std::to_wstring(reinterpret_cast<UINT_PTR>(parent)) + L"\twindow_thread=" +
               (owner == GetCurrentThreadId() ? L"1" : L"0") + L"\tsame_thread=" +
               (thread_ == GetCurrentThreadId() ? L"1" : L"0"));
        if (!handler)
            return E_POINTER;
        handler->AddRef();
        Post([handler] {
            handler->Invoke(E_FAIL, nullptr);
            handler->Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
        IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        std::wstring text = L"double " + Who();
        *version = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
        if (!*version)
            return E_OUTOFMEMORY;
        wcscpy(*version, text.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
        ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
        return E_NOTIMPL;
    }

  private:
    ~Environment() = default;
    LONG refs_ = 1;
    DWORD thread_;
};

HRESULT Answer(const std::wstring& line,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    const bool fail = FailMarked();
    const bool notFound = Marked(L"not-found");
    const bool late =
        notFound || Marked(L"fail-later") || (Marked(L"fail-later-once") && CreateCalls == 0);
    ++CreateCalls;
    Record(line + L"\tapartment=" + Apartment() + L"\tresult=" +
           (fail       ? L"fail"
            : notFound ? L"not-found"
            : late     ? L"late"
                       : L"ok"));
    if (fail)
        return E_FAIL;
    if (!handler)
        return E_POINTER;
    handler->AddRef();
    if (late) {
        const HRESULT error = notFound ? kNotFound : kLateFailure;
        Post([handler, error] {
            handler->Invoke(error, nullptr);
            handler->Release();
        });
        return S_OK;
    }
    DWORD thread = GetCurrentThreadId();
    Post([handler, thread] {
        auto* environment = new Environment(thread);
        handler->Invoke(S_OK, environment);
        environment->Release();
        handler->Release();
    });
    return S_OK;
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        Record(Who() + L"\tentry=load\tdll=" + SelfPath());
    return TRUE;
}

#if defined(QUORVEX_DOUBLE_LOADER)
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return Answer(Prefix(L"create") + L"\tfolder=" + TextOrNull(browserExecutableFolder) +
                      L"\tdata=" + TextOrNull(userDataFolder) + L"\ttemp=" + TempPathText() +
                      L"\toptions=" + PointerText(environmentOptions) + L"\targs=" +
                      Arguments(environmentOptions) + L"\thandler=" + PointerText(handler),
                  handler);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* versionInfo) {
    if (FailMarked())
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const wchar_t text[] = L"99.0.1150.1";
    *versionInfo = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof text));
    if (!*versionInfo)
        return E_OUTOFMEMORY;
    wcscpy(*versionInfo, text);
    return S_OK;
}
#elif defined(QUORVEX_DOUBLE_RUNTIME)
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return Answer(Prefix(L"create") + L"\tcheck=" + (checkRunningInstance ? L"1" : L"0") +
                      L"\tkind=" + std::to_wstring(runtimeType) + L"\tdata=" +
                      TextOrNull(userDataFolder) + L"\ttemp=" + TempPathText() + L"\toptions=" +
                      PointerText(environmentOptions) + L"\targs=" + Arguments(environmentOptions) +
                      L"\thandler=" + PointerText(handler),
                  handler);
}
#endif
