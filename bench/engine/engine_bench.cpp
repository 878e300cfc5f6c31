// Engine benchmark, through the WebView2 interfaces only:
//  1. start-up: CreateCoreWebView2EnvironmentWithOptions until the page's first frame is on
//     the screen (its colour read back from the screen), with the environment and
//     controller steps on the way;
//  2. ExecuteScript round trip of a property read, beside the same Runtime.evaluate sent
//     directly to the same browser over a DevTools WebSocket of the bench's own (the floor).
// Usage: engine_bench.exe [start-up runs (5)] [script round trips per run (300)]
#include "../../tests/engine/support.h"

#include <WebView2.h>
#include <callback.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

struct Stats {
    double median, p10, p90, min, max;
};

Stats Summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
    };
    return {at(0.5), at(0.1), at(0.9), v.front(), v.back()};
}

void Print(const char* name, const std::vector<double>& samples) {
    Stats s = Summarize(samples);
    printf("%-34s median %8.2f ms   p10 %8.2f   p90 %8.2f   min %8.2f   max %8.2f   (n=%zu)\n",
           name, s.median, s.p10, s.p90, s.min, s.max, samples.size());
}

// The bench's own DevTools client: blocking calls on this thread, nothing else in between.
class DirectDevTools {
  public:
    bool Open(int port, const std::wstring& path) {
        session_ = WinHttpOpen(L"engine-bench", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
        connection_ =
            session_ ? WinHttpConnect(session_, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0)
                     : nullptr;
        HINTERNET request =
            connection_ ? WinHttpOpenRequest(connection_, L"GET", path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                        : nullptr;
        if (!request)
            return false;
        if (WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0) &&
            WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                               0, 0, 0) &&
            WinHttpReceiveResponse(request, nullptr))
            socket_ = WinHttpWebSocketCompleteUpgrade(request, 0);
        WinHttpCloseHandle(request);
        return socket_ != nullptr;
    }
    ~DirectDevTools() {
        for (HINTERNET h : {socket_, connection_, session_})
            if (h)
                WinHttpCloseHandle(h);
    }
    // Sends one command and reads until its reply; returns the reply text.
    std::string Call(int id, const std::string& method, const std::string& params,
                     const std::string& session) {
        std::string message =
            "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
        if (!session.empty())
            message += ",\"sessionId\":\"" + session + "\"";
        message += "}";
        if (WinHttpWebSocketSend(socket_, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, &message[0],
                                 static_cast<DWORD>(message.size())) != NO_ERROR)
            return {};
        std::string marker = "{\"id\":" + std::to_string(id) + ",";
        for (;;) {
            std::string text;
            char buffer[65536];
            WINHTTP_WEB_SOCKET_BUFFER_TYPE type;
            do {
                DWORD got = 0;
                if (WinHttpWebSocketReceive(socket_, buffer, sizeof buffer, &got, &type) !=
                    NO_ERROR)
                    return {};
                text.append(buffer, got);
            } while (type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE);
            if (text.compare(0, marker.size(), marker) == 0)
                return text;
        }
    }

  private:
    HINTERNET session_ = nullptr, connection_ = nullptr, socket_ = nullptr;
};

std::string Field(const std::string& text, const std::string& name) {
    std::string key = "\"" + name + "\":\"";
    size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    at += key.size();
    return text.substr(at, text.find('"', at) - at);
}

std::string ReadText(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    char buffer[512] = {};
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer - 1, &got, nullptr);
    CloseHandle(file);
    return std::string(buffer, got);
}

const char kPage[] =
    "<body style='margin:0;background:#00ff00'><input type=checkbox id=vpn_switch checked></body>";
const wchar_t kRead[] = L"document.getElementById('vpn_switch').checked;";

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    int trips = argc > 2 ? atoi(argv[2]) : 300;
    PageServer server;
    server.Add("/", kPage);
    std::wstring url = L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/";

    std::vector<double> to_environment, to_controller, to_frame, engine_trip, direct_trip;
    for (int run = 0; run < runs; ++run) {
        HWND host = MakeHostWindow();
        std::wstring user_data = FreshFolder(L"engine-bench");
        ICoreWebView2Environment* environment = nullptr;
        ICoreWebView2Controller* controller = nullptr;
        ICoreWebView2* webview = nullptr;
        bool failed = false;
        double start = Now(), environment_at = 0, controller_at = 0;
        auto* created = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [&](HRESULT, ICoreWebView2Environment* env) -> HRESULT {
                environment_at = Now();
                if (!env) {
                    failed = true;
                    return S_OK;
                }
                environment = env;
                env->AddRef();
                auto* ready = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                    [&](HRESULT, ICoreWebView2Controller* c) -> HRESULT {
                        controller_at = Now();
                        if (!c) {
                            failed = true;
                            return S_OK;
                        }
                        controller = c;
                        c->AddRef();
                        c->get_CoreWebView2(&webview);
                        RECT client;
                        GetClientRect(host, &client);
                        c->put_Bounds(client);
                        webview->Navigate(url.c_str());
                        return S_OK;
                    });
                env->CreateCoreWebView2Controller(host, ready);
                ready->Release();
                return S_OK;
            });
        CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data.c_str(), nullptr, created);
        created->Release();
        // First painted frame: the page's green on the screen inside our window.
        bool painted = PumpUntil(
            [&] { return failed || (webview && ScreenPixel(host, 200, 320) == 0x00ff00); }, 60000);
        if (failed || !painted) {
            fprintf(stderr, "run %d: no %s\n", run, failed ? "browser" : "frame");
            return 1;
        }
        double frame_at = Now();
        to_environment.push_back(environment_at - start);
        to_controller.push_back(controller_at - start);
        to_frame.push_back(frame_at - start);

        // ExecuteScript round trips, one at a time, from call to handler.
        for (int i = 0; i < trips; ++i) {
            bool done = false;
            auto* handler = Callback<ICoreWebView2ExecuteScriptCompletedHandler>(
                [&](HRESULT, LPCWSTR) -> HRESULT {
                    done = true;
                    return S_OK;
                });
            double t = Now();
            webview->ExecuteScript(kRead, handler);
            handler->Release();
            PumpUntil([&] { return done; }, 10000);
            engine_trip.push_back(Now() - t);
        }

        // The floor: the same evaluation on the same page, straight over DevTools.
        std::string active = ReadText(user_data + L"QuorvexEngine\\DevToolsActivePort");
        size_t newline = active.find('\n');
        DirectDevTools direct;
        std::string path = newline == std::string::npos ? "" : active.substr(newline + 1);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
            path.pop_back();
        if (!direct.Open(atoi(active.c_str()), std::wstring(path.begin(), path.end()))) {
            fprintf(stderr, "run %d: no direct DevTools connection\n", run);
            return 1;
        }
        std::string targets = direct.Call(1, "Target.getTargets", "{}", "");
        std::string narrow_url(url.begin(), url.end());
        size_t at = targets.find("\"url\":\"" + narrow_url + "\"");
        size_t id_at = targets.rfind("\"targetId\":\"", at);
        std::string target =
            id_at == std::string::npos ? "" : Field(targets.substr(id_at), "targetId");
        std::string session =
            Field(direct.Call(2, "Target.attachToTarget",
                              "{\"targetId\":\"" + target + "\",\"flatten\":true}", ""),
                  "sessionId");
        std::string params = "{\"expression\":\"document.getElementById('vpn_switch').checked;\","
                             "\"returnByValue\":true}";
        for (int i = 0; i < trips; ++i) {
            double t = Now();
            std::string reply = direct.Call(100 + i, "Runtime.evaluate", params, session);
            direct_trip.push_back(Now() - t);
            if (reply.find("\"value\":true") == std::string::npos) {
                fprintf(stderr, "run %d: direct evaluation failed: %s\n", run, reply.c_str());
                return 1;
            }
        }

        webview->Release();
        controller->Close();
        controller->Release();
        environment->Release();
        DestroyWindow(host);
        PumpFor(300);
    }

    printf("engine start-up over %d runs (fresh profile each)\n", runs);
    Print("  to environment handler", to_environment);
    Print("  to controller handler", to_controller);
    Print("  to first painted frame", to_frame);
    printf("ExecuteScript of a property read, %d round trips per run\n", trips);
    Print("  through the engine", engine_trip);
    Print("  direct DevTools (floor)", direct_trip);
    Stats e = Summarize(engine_trip), d = Summarize(direct_trip);
    printf("  engine above the floor (median)   %8.2f ms\n", e.median - d.median);
    return 0;
}
