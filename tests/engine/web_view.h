// The tests' side of the engine's interfaces: an environment created and waited for, and a
// web view on it driven as the front end drives it (scripts run, pages loaded).
#pragma once

#include "support.h"

#include <WebView2.h>
#include <callback.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

inline std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Creates an environment and waits for it; the result's error and pointer are as the
// handler saw them.
struct EnvironmentResult {
    HRESULT error = E_PENDING;
    ICoreWebView2Environment* environment = nullptr;
    int calls = 0;
};

EnvironmentResult CreateEnvironment(const std::wstring& user_data);

struct View {
    HWND host = nullptr;
    bool owns_host = true;
    ICoreWebView2Controller* controller = nullptr;
    ICoreWebView2* webview = nullptr;

    ~View() {
        if (webview)
            webview->Release();
        if (controller) {
            controller->Close();
            controller->Release();
        }
        if (host && owns_host)
            DestroyWindow(host);
    }

    std::pair<HRESULT, std::wstring> Run(const std::wstring& script, DWORD timeout = 15000) {
        auto result = std::make_shared<std::pair<HRESULT, std::wstring>>(E_PENDING, L"");
        auto calls = std::make_shared<int>(0);
        auto* handler = Callback<ICoreWebView2ExecuteScriptCompletedHandler>(
            [result, calls](HRESULT error, LPCWSTR json) -> HRESULT {
                *result = {error, json ? json : L"(none)"};
                ++*calls;
                return S_OK;
            });
        webview->ExecuteScript(script.c_str(), handler);
        handler->Release();
        PumpUntil([&] { return *calls > 0; }, timeout);
        return *result;
    }

    std::wstring Value(const std::wstring& script) { return Run(script).second; }

    // Navigates and waits until the document has loaded.
    bool Load(const std::string& url) {
        webview->Navigate(Widen(url).c_str());
        std::wstring want = L"\"" + Widen(url) + L"|complete\"";
        return PumpUntil(
            [&] { return Value(L"location.href + '|' + document.readyState") == want; }, 20000);
    }
};

// A view in `host`, or in a window of its own when none is given; true once it has its
// web view. `ready` runs inside the completion handler, as a host's own first steps do.
bool CreateView(ICoreWebView2Environment* environment, View& view, HWND host = nullptr,
                const std::function<void(View&)>& ready = nullptr);
