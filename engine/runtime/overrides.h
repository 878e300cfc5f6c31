// The settings WebView2 reads from the environment and the policy, the executable they are
// keyed by, and the rule that an elevated host takes none of them from the user; the loader
// uses some of them, the runtime the others.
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

// Whether this process runs elevated and so trusts nothing a standard user can change: no
// environment overrides, no per-user policies, no per-user browser installs. On Windows the
// token decides. Wine reports every token elevated, so there the token is not asked and
// QUORVEX_ELEVATED=1 turns the rule on; that variable can only tighten, never loosen, so it
// is honoured everywhere.
bool ElevatedHost();

// The engine's own data folder for a host that names none: %LOCALAPPDATA%\Quorvex\WebView2,
// or WebView2-elevated beside it in an elevated host, created; never under TMP/TEMP, which
// cleaners empty and a standard user can point anywhere. "" when there is no such folder.
std::wstring HostDataFolder();

// An environment variable meant to steer the engine (WEBVIEW2_*, QUORVEX_WEBVIEW, ...); ""
// when unset or in an elevated host.
std::wstring HostVariable(const wchar_t* name);

// The environment variable, else the policy value under
// Software\Policies\Microsoft\Edge\WebView2\<policy> named by this executable or "*"
// (machine-wide before the user's); "" when none is set. An elevated host reads the
// machine-wide policy alone.
std::wstring LoaderOverride(const wchar_t* variable, const wchar_t* policy);

} // namespace quorvex_engine
