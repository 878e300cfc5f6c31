// A GUI-subsystem host, like the program: brings up a view of a page of its own, writes the
// browser's process id to the file named by its argument, and waits to be killed.
#include "support.h"

#include <WebView2.h>
#include <callback.h>

#include <shellapi.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 3)
        return 1;
    std::wstring user_data = argv[1], pid_file = argv[2];
    PageServer server;
    server.Add("/", "<p>host</p>");
    HWND host = MakeHostWindow();
    ICoreWebView2* webview = nullptr;
    ICoreWebView2Controller* controller = nullptr;
    auto* created = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT, ICoreWebView2Environment* environment) -> HRESULT {
            if (!environment)
                return S_OK;
            auto* ready = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                [&](HRESULT, ICoreWebView2Controller* c) -> HRESULT {
                    if (!c)
                        return S_OK;
                    controller = c;
                    c->AddRef();
                    c->get_CoreWebView2(&webview);
                    RECT client;
                    GetClientRect(host, &client);
                    c->put_Bounds(client);
                    webview->Navigate(
                        std::wstring(L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/")
                            .c_str());
                    return S_OK;
                });
            environment->CreateCoreWebView2Controller(host, ready);
            ready->Release();
            return S_OK;
        });
    CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data.c_str(), nullptr, created);
    created->Release();
    if (!PumpUntil([&] { return webview != nullptr; }, 60000))
        return 2;
    UINT32 pid = 0;
    webview->get_BrowserProcessId(&pid);
    HANDLE file =
        CreateFileW(pid_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::string text = std::to_string(pid);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    PumpFor(120000);
    return 0;
}
