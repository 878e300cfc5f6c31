// What the chooser reads before it picks who answers: who may answer, the published loader's
// overrides, and the installed runtimes it would try (the tests read them too).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace quorvex_engine {

// Whether the loader beside the executable and the installed runtimes may answer, and
// whether our engine may (QUORVEX_WEBVIEW, the platform's default).
bool SystemAllowed();
bool EngineAllowed();

// What the published loader would change in the program's request before calling the
// runtime; the overrides win over what the program passes. The browser arguments of the
// environment and the policy are not among them: the runtime reads those itself.
struct LoaderSettings {
    std::wstring folder;   // a runtime folder named outright, used alone; "" for the installed
    std::wstring userData; // "" keeps the program's user data folder
    bool reversed = false; // the pre-release channels first
};
LoaderSettings ReadLoaderSettings(PCWSTR browserExecutableFolder);

struct RuntimeFolder {
    std::wstring folder;
    int kind;
    std::wstring version; // known for registered runtimes
};
std::vector<RuntimeFolder> RuntimeFolders(const LoaderSettings& settings);

} // namespace quorvex_engine
