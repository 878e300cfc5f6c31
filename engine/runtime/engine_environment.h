// The engine's own environment entry, which the WebView2 entry points fall back to.
#pragma once

#include <WebView2.h>

#include <string>

namespace quorvex_engine {

// Starts this engine's browser; the handler is invoked once, later, on the calling thread.
// The browser gets the options' AdditionalBrowserArguments, then those of
// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS or the AdditionalBrowserArguments policy.
HRESULT CreateEngineEnvironment(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

// The browser arguments CreateEngineEnvironment adds for these options.
std::wstring EngineBrowserArguments(ICoreWebView2EnvironmentOptions* options);

} // namespace quorvex_engine
