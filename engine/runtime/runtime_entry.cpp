// The entry of EBWebView\x64\EmbeddedBrowserWebView.dll, through which a WebView2 loader
// starts a runtime: here it starts our engine, so that a loader (ours or Microsoft's) that is
// given the folder holding this DLL as a fixed-version runtime shows the page through it.
#include <WebView2.h>

#include "engine_environment.h"

// Called the way the loaders call a runtime: whether to look for a running browser of the
// same data folder (each environment here has a browser of its own), the kind of runtime,
// then the public arguments. The browser arguments' overrides are read here, as the runtime
// does.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool /*checkRunningInstance*/, int /*runtimeType*/, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
    return quorvex_engine::CreateEngineEnvironment(nullptr, userDataFolder, environmentOptions,
                                                   environmentCreatedHandler);
}
