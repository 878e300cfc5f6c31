// The program's side of the environment request, for the chooser tests: asks for an
// environment the way the front end does (no browser folder, the GetTempPathW text, no
// options; with the argument "plain" through CreateCoreWebView2Environment), runs the message
// loop until the handler has answered and a moment longer, and records what it saw.
#include <WebView2.h>
#include <callback.h>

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

} // namespace

int main(int argc, char** argv) {
    const bool plain = argc > 1 && strcmp(argv[1], "plain") == 0;
    const DWORD thread = GetCurrentThreadId();
    const std::wstring temp = TempPathText();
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
    Record(L"host\tentry=request\thandler=" + PointerText(handler) + L"\tdata=" + temp +
           L"\tthread=" + std::to_wstring(thread));
    HRESULT call =
        plain ? CreateCoreWebView2Environment(handler)
              : CreateCoreWebView2EnvironmentWithOptions(nullptr, temp.c_str(), nullptr, handler);
    const int inside = calls;
    handler->Release();
    PumpFor(20000, &calls);
    PumpFor(300);

    LPWSTR available = nullptr;
    HRESULT available_result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &available);
    Record(L"host\tentry=result\tcall=" + HexResult(call) + L"\tinside=" + std::to_wstring(inside) +
           L"\tcalls=" + std::to_wstring(calls) + L"\terror=" + HexResult(error) +
           L"\tsame_thread=" + (same_thread ? L"1" : L"0") + L"\tenvironment=" + version +
           L"\tavailable=" + TextOrNull(available) + L"\tavailable_result=" +
           HexResult(available_result));
    CoTaskMemFree(available);
    return 0;
}
