// The settings WebView2 reads from the environment and the policy, and the executable
// they are keyed by; the loader uses some of them, the runtime the others.
#pragma once

#include <string>

namespace quorvex_engine {

std::wstring ExecutablePath();
std::wstring ExecutableFolder();
std::wstring ExecutableName();

// The environment variable, else the policy value under
// Software\Policies\Microsoft\Edge\WebView2\<policy> named by this executable or "*"
// (machine-wide before the user's); "" when none is set.
std::wstring LoaderOverride(const wchar_t* variable, const wchar_t* policy);

} // namespace quorvex_engine
