// The engine's own environment entry, which the WebView2 entry points fall back to.
#pragma once

#include <WebView2.h>

namespace quorvex_engine {

// Starts this engine's browser; the handler is invoked once, later, on the calling thread.
HRESULT CreateEngineEnvironment(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

} // namespace quorvex_engine
