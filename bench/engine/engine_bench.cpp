// Engine benchmark, through the WebView2 interfaces only:
//  1. start-up: CreateCoreWebView2EnvironmentWithOptions until the page's first frame is on
//     the screen (its colour read back from the screen), with the environment and
//     controller steps on the way;
//  2. ExecuteScript round trip of a property read. (The browser listens on no DevTools port,
//     so there is no second connection to time the bare DevTools call against.)
//  3. a browser that ends at once (/bin/false): the call until the handler gets the failure.
// Usage: engine_bench.exe [start-up runs (5)] [script round trips per run (300)]
#include "../../tests/engine/support.h"

#include <WebView2.h>
#include <callback.h>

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

    std::vector<double> to_environment, to_controller, to_frame, engine_trip;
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

        webview->Release();
        controller->Close();
        controller->Release();
        environment->Release();
        DestroyWindow(host);
        PumpFor(300);
    }

    // A browser that ends at once: how soon the environment's handler hears of it.
    std::vector<double> to_failure;
    SetEnvironmentVariableW(L"QUORVEX_BROWSER", L"/bin/false");
    for (int run = 0; run < runs; ++run) {
        bool answered = false;
        auto* created = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [&](HRESULT, ICoreWebView2Environment* env) -> HRESULT {
                answered = true;
                if (env)
                    env->Release();
                return S_OK;
            });
        double start = Now();
        CreateCoreWebView2EnvironmentWithOptions(nullptr, FreshFolder(L"engine-bench-fail").c_str(),
                                                 nullptr, created);
        created->Release();
        if (!PumpUntil([&] { return answered; }, 60000)) {
            fprintf(stderr, "run %d: no answer for a failing browser\n", run);
            return 1;
        }
        to_failure.push_back(Now() - start);
    }
    SetEnvironmentVariableW(L"QUORVEX_BROWSER", nullptr);

    printf("engine start-up over %d runs (fresh profile each)\n", runs);
    Print("  to environment handler", to_environment);
    Print("  to controller handler", to_controller);
    Print("  to first painted frame", to_frame);
    printf("ExecuteScript of a property read, %d round trips per run\n", trips);
    Print("  through the engine", engine_trip);
    printf("a browser that ends at once (/bin/false)\n");
    Print("  to the failure's handler", to_failure);
    return 0;
}
