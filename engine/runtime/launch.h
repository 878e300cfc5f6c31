// Finding and starting the browser of one environment.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace quorvex_engine {

// The browser process of one environment.
struct LaunchResult {
    HRESULT error = E_FAIL;
    HANDLE to_browser = nullptr, from_browser = nullptr; // the DevTools pipe
    // Under Wine, the Linux helper that runs the browser and places its windows: commands
    // to it, reports from it. Closing the command pipe ends it and the browser.
    HANDLE control = nullptr, status = nullptr;
    // The browser shows real windows, which the pages embed (else: headless, screencast).
    bool native_view = false;
    DWORD browser_pid = 0; // Unix pid under Wine, Windows pid otherwise
    HANDLE job = nullptr;  // Windows: kill-on-close job holding the browser
    HANDLE lock = nullptr; // keeps the profile folder ours
};
// Blocking; call on a worker thread.
// `arguments`: further browser arguments, as command-line text, after the engine's own.
LaunchResult LaunchBrowser(const std::wstring& browser_folder, const std::wstring& user_data_folder,
                           const std::wstring& arguments);
// Releases what the launch holds that the DevTools connection did not take over.
void EndBrowser(LaunchResult& launch);
// The browser LaunchBrowser would start (its Unix path under Wine), or empty.
std::wstring FindEngineBrowser(const std::wstring& browser_folder);
// The folders that hold installed browsers on Windows, where FindEngineBrowser looks for
// Edge, Chrome and Chromium (not under Wine: there the Linux browser is used).
std::vector<std::wstring> BrowserInstallFolders();
// The view the Wine helper is asked for: "screencast" (QUORVEX_ENGINE_VIEW=screencast) or
// "auto" (the browser's own window where there is a display).
const wchar_t* HelperView();

// The scale the browser is started at: the system's DPI over 96, fixed for the process
// (view.cpp).
double LaunchScale();

} // namespace quorvex_engine
