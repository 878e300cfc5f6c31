// The settings WebView2 reads from the environment and the policy, and the executable
// they are keyed by; the loader uses some of them, the runtime the others.
#pragma once

#include <windows.h>

#include <string>

namespace quorvex_engine {

// A REG_SZ value of `key` under `root`, seen through registry view `view` (0, or
// KEY_WOW64_32KEY / KEY_WOW64_64KEY); "" when it is not there.
std::wstring RegistryText(HKEY root, const std::wstring& key, const wchar_t* value, REGSAM view);

std::wstring ExecutablePath();
std::wstring ExecutableFolder();
std::wstring ExecutableName();

// The environment variable, else the policy value under
// Software\Policies\Microsoft\Edge\WebView2\<policy> named by this executable or "*"
// (machine-wide before the user's); "" when none is set.
std::wstring LoaderOverride(const wchar_t* variable, const wchar_t* policy);

} // namespace quorvex_engine
