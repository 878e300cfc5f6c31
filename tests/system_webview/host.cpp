// The program's side of the environment request, for the chooser tests: asks for an
// environment the way the front end does (the thread entered as a single-threaded apartment,
// no browser folder, the GetTempPathW text, no options), runs the message loop until the
// handler has answered and a moment longer, and records what it saw. The browser version is
// asked for first, before anything has loaded a runtime. Arguments: "plain" asks through
// CreateCoreWebView2Environment, "mta" enters the multithreaded apartment instead, "options"
// passes options with browser arguments of the program's own.
#include <WebView2.h>
#include <callback.h>
#include <com_object.h>

#include "record.h"

#include <cstring>

namespace {

void PumpFor(DWORD ms, const int* until_calls = nullptr) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms && !(until_calls && *until_calls)) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

std::wstring HexResult(HRESULT value) {
    wchar_t text[16];
    swprintf(text, 16, L"%08lx", static_cast<unsigned long>(value));
    return text;
}

LPWSTR Copy(const wchar_t* text) {
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (out)
        memcpy(out, text, bytes);
    return out;
}

// Options as a host makes them, carrying only browser arguments.
class Options final : public quorvex_com::Object<ICoreWebView2EnvironmentOptions> {
  public:
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        *value = Copy(L"--from-program");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        *value = Copy(L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        *value = Copy(L"86.0.616.0");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
        return S_OK;
    }
};

// The WebView2Loader.dll this process has loaded, whichever it is, or "(none)".
std::wstring LoadedLoader() {
    HMODULE loader = GetModuleHandleW(L"WebView2Loader.dll");
    wchar_t path[MAX_PATH] = {};
    return loader && GetModuleFileNameW(loader, path, MAX_PATH) ? std::wstring(path)
                                                                : std::wstring(L"(none)");
}

} // namespace

int main(int argc, char** argv) {
    bool plain = false, mta = false, with_options = false;
    for (int i = 1; i < argc; ++i) {
        plain = plain || strcmp(argv[i], "plain") == 0;
        mta = mta || strcmp(argv[i], "mta") == 0;
        with_options = with_options || strcmp(argv[i], "options") == 0;
    }
    CoInitializeEx(nullptr, mta ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
    const DWORD thread = GetCurrentThreadId();
    const std::wstring temp = TempPathText();

    LPWSTR available = nullptr;
    HRESULT available_result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &available);
    Record(L"host\tentry=version\tavailable=" + TextOrNull(available) + L"\tavailable_result=" +
           HexResult(available_result));
    CoTaskMemFree(available);

    int calls = 0;
    bool same_thread = true;
    HRESULT error = E_PENDING;
    std::wstring version = L"(none)";
    auto* handler = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT code, ICoreWebView2Environment* environment) -> HRESULT {
            ++calls;
            error = code;
            same_thread = same_thread && GetCurrentThreadId() == thread;
            if (environment) {
                LPWSTR text = nullptr;
                environment->get_BrowserVersionString(&text);
                version = TextOrNull(text);
                CoTaskMemFree(text);
            }
            return S_OK;
        });
    Options* options = with_options ? new Options : nullptr;
    Record(L"host\tentry=request\thandler=" + PointerText(handler) + L"\tdata=" + temp +
           L"\toptions=" + PointerText(options) + L"\tthread=" + std::to_wstring(thread));
    HRESULT call =
        plain ? CreateCoreWebView2Environment(handler)
              : CreateCoreWebView2EnvironmentWithOptions(nullptr, temp.c_str(), options, handler);
    const int inside = calls;
    handler->Release();
    if (options)
        options->Release();
    PumpFor(20000, &calls);
    PumpFor(300);

    Record(L"host\tentry=result\tcall=" + HexResult(call) + L"\tinside=" + std::to_wstring(inside) +
           L"\tcalls=" + std::to_wstring(calls) + L"\terror=" + HexResult(error) +
           L"\tsame_thread=" + (same_thread ? L"1" : L"0") + L"\tenvironment=" + version +
           L"\tloader=" + LoadedLoader());
    return 0;
}
