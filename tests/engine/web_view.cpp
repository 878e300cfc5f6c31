// Creating environments and views and waiting for them, as the front end does.
#include "web_view.h"

#include <gtest/gtest.h>

EnvironmentResult CreateEnvironment(const std::wstring& user_data) {
    auto result = std::make_shared<EnvironmentResult>();
    auto* handler = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [result](HRESULT error, ICoreWebView2Environment* environment) -> HRESULT {
            result->error = error;
            result->environment = environment;
            ++result->calls;
            if (environment)
                environment->AddRef();
            return S_OK;
        });
    HRESULT call =
        CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data.c_str(), nullptr, handler);
    handler->Release();
    EXPECT_EQ(S_OK, call);
    // The handler never runs inside the call: only from the message loop.
    EXPECT_EQ(0, result->calls);
    PumpUntil([&] { return result->calls > 0; }, 60000);
    PumpFor(50);
    return *result;
}

bool CreateView(ICoreWebView2Environment* environment, View& view, HWND host,
                const std::function<void(View&)>& ready) {
    // Without a window manager Wine takes seconds to destroy a top-level window, so the
    // suite shares one host window.
    view.owns_host = host == nullptr;
    view.host = host ? host : MakeHostWindow();
    auto done = std::make_shared<bool>(false);
    auto* handler = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [&view, &ready, done](HRESULT, ICoreWebView2Controller* controller) -> HRESULT {
            *done = true;
            if (!controller)
                return S_OK;
            view.controller = controller;
            controller->AddRef();
            controller->get_CoreWebView2(&view.webview);
            RECT client;
            GetClientRect(view.host, &client);
            controller->put_Bounds(client);
            if (ready)
                ready(view);
            return S_OK;
        });
    environment->CreateCoreWebView2Controller(view.host, handler);
    handler->Release();
    // The handler never runs inside the call: only from the message loop.
    EXPECT_FALSE(*done);
    PumpUntil([&] { return *done; }, 30000);
    return view.webview != nullptr;
}
