// Where the published WebView2 loader finds an installed runtime (its overrides from the
// environment and the policy, the EdgeUpdate registrations), and what it reads of a runtime
// without running it: versions and exports.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace quorvex_engine {

// The runtime's DLL inside a runtime folder, and its entry.
extern const wchar_t kRuntimeDll[];
extern const char kRuntimeEntry[];

// What the published loader would change in the program's request before calling the
// runtime; the overrides win over what the program passes.
struct LoaderSettings {
    std::wstring folder;    // a runtime folder named outright, used alone; "" for the installed
    std::wstring userData;  // "" keeps the program's user data folder
    std::wstring arguments; // added after the program's browser arguments
    bool reversed = false;  // the pre-release channels first
};
LoaderSettings ReadLoaderSettings(PCWSTR browserExecutableFolder);

struct RuntimeFolder {
    std::wstring folder;
    int kind;             // as the runtime's entry takes it: installed or named outright
    std::wstring version; // known for registered runtimes
};
// Where an installed runtime may be, in the order the published loader looks: a folder named
// outright is the only one looked at.
std::vector<RuntimeFolder> RuntimeFolders(const LoaderSettings& settings);

// Up to four dot-separated numbers, then the end or a space (a channel name may follow);
// returns how many numbers were read, 0 when the text is not a version.
int ParseVersion(const wchar_t* text, unsigned (&parts)[4]);
int Compare(const unsigned (&a)[4], const unsigned (&b)[4]);
// A runtime folder's version, its last component, if the runtime is one we can use.
bool AcceptedRuntimeVersion(const std::wstring& version);
std::wstring LastComponent(std::wstring path);

std::wstring FullPath(const std::wstring& path);
std::wstring ExecutableFolder();
// Whether a DLL exports `name`, read from the file itself: nothing of it is loaded or run.
bool HasExport(const std::wstring& path, const char* name);
// A file's four-part version resource, or empty.
std::wstring FileVersion(const std::wstring& path);

} // namespace quorvex_engine
