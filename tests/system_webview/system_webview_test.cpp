// The choice behind CreateCoreWebView2EnvironmentWithOptions: which of the loader beside the
// executable, the installed runtimes and our engine answers, in what order, and what the
// program gets when none of them can (the cases and fixture are in chooser.h).
#include "chooser.h"

namespace chooser {
namespace {

// The precedence rows put the loser in place too, so they fail if the order changes. The loader
// beats a registered runtime, the environment's folder beats policy and registration, and a policy
// beats a registration. Between hives the machine's comes first: with kStableToo under HKCU and
// kStable under HKLM, both Good, only kStable is tried and 120.0.2210.91 is reported, although the
// user's entry is listed first.
TEST_F(SystemWebView, FindsTheLoaderThenTheInstalledRuntime) {
    // tried lists the expected calls in order, and an empty list means that no DLL was called.
    // kind is 0 in rows where a registration led to the runtime and 1 where the environment or a
    // policy named the folder. In the last row the policy entry for other.exe must not count: the
    // one for every program leads to kFixed.
    const std::vector<Case> cases = {
        {.title = "the loader beside the executable wins over an installed runtime",
         .webview = L"system",
         .loader = Dll::Good,
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .tried = {L"loader"},
         .available = L"99.0.1150.1"},
        {.title = "CreateCoreWebView2Environment passes no folders and no options",
         .webview = L"system",
         .loader = Dll::Good,
         .plain = true,
         .tried = {L"loader"},
         .available = L"99.0.1150.1"},
        {.title = "a loader only in the current folder and on PATH is not used",
         .webview = L"system",
         .loader_elsewhere = true,
         .tried = {}},
        {.title = "the machine-wide registration",
         .webview = L"system",
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .tried = {kStable},
         .kind = 0,
         .available = L"120.0.2210.91"},
        {.title = "the user's registration",
         .webview = L"system",
         .folders = {{kStableToo, Dll::Good}},
         .registrations = {{Hkcu, Stable, kStableToo}},
         .tried = {kStableToo},
         .kind = 0,
         .available = L"120.0.2210.77"},
        {.title = "the machine-wide registration before the user's",
         .webview = L"system",
         .folders = {{kStable, Dll::Good}, {kStableToo, Dll::Good}},
         .registrations = {{Hkcu, Stable, kStableToo}, {Hklm, Stable, kStable}},
         .tried = {kStable},
         .available = L"120.0.2210.91"},
        {.title = "the environment's folder before policy and registration",
         .webview = L"system",
         .folders = {{kFixed, Dll::Good}, {kFixedToo, Dll::Good}, {kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .policies = {{Hklm, L"*", kFixedToo}},
         .named_folder = kFixed,
         .tried = {kFixed},
         .kind = 1,
         .available = L"119.0.2151.97"},
        {.title = "the policy value named by the executable, machine-wide",
         .webview = L"system",
         .folders = {{kFixedToo, Dll::Good}, {kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .policies = {{Hklm, nullptr, kFixedToo}},
         .tried = {kFixedToo},
         .kind = 1,
         .available = L"118.0.2088.76"},
        {.title = "the user's policy value for every program",
         .webview = L"system",
         .folders = {{kFixed, Dll::Good}},
         .policies = {{Hkcu, L"*", kFixed}, {Hkcu, L"other.exe", kFixedToo}},
         .tried = {kFixed},
         .kind = 1,
         .available = L"119.0.2151.97"},
    };
    // GoogleTest builds one fixture object for the whole test, not one per row, so its SetUp and
    // TearDown do not run between these calls.
    for (size_t i = 0; i < cases.size(); ++i)
        Check(cases[i], static_cast<int>(i));
}

// The channel outranks the hive: beta registered under HKCU is chosen before dev and canary under
// HKLM. The hive only orders registrations within one channel, as with kStable and kStableToo.
// With the preference reversed the search starts from the other end, so canary wins over an
// equally Good stable.
TEST_F(SystemWebView, ChannelsInOrderAndFaultyCandidatesSkipped) {
    const std::vector<Case> cases = {
        {.title = "stable before the pre-release channels",
         .webview = L"system",
         .folders = {{kBeta, Dll::Good}, {kDev, Dll::Good}, {kStable, Dll::Good}},
         .registrations = {{Hklm, Dev, kDev}, {Hkcu, Beta, kBeta}, {Hklm, Stable, kStable}},
         .tried = {kStable},
         .available = L"120.0.2210.91"},
        {.title = "beta before dev before canary",
         .webview = L"system",
         .folders = {{kBeta, Dll::Good}, {kDev, Dll::Good}, {kCanary, Dll::Good}},
         .registrations = {{Hklm, Canary, kCanary}, {Hklm, Dev, kDev}, {Hkcu, Beta, kBeta}},
         .tried = {kBeta},
         .available = L"121.0.2277.4 beta"},
        {.title = "the channel preference reverses the order",
         .webview = L"system",
         .folders = {{kStable, Dll::Good}, {kBeta, Dll::Good}, {kCanary, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}, {Hklm, Beta, kBeta}, {Hkcu, Canary, kCanary}},
         .reversed = true,
         .tried = {kCanary},
         .available = L"123.0.2359.0 canary"},
        {.title = "a folder without the DLL, a DLL without the entry, a failing entry: the next",
         .webview = L"system",
         .folders = {{kStable, Dll::None},
                     {kStableToo, Dll::NoEntry},
                     {kBeta, Dll::Fails},
                     {kDev, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable},
                           {Hkcu, Stable, kStableToo},
                           {Hklm, Beta, kBeta},
                           {Hklm, Dev, kDev}},
         .tried = {kBeta + std::wstring(L":fail"), kDev},
         // The version query does not look inside the DLL: the first one there answers.
         .available = L"120.0.2210.77"},
        {.title = "too old a runtime, and a folder that names no version, are skipped",
         .webview = L"system",
         .folders = {{L"stable\\85.0.564.70", Dll::Good},
                     {L"user\\current", Dll::Good},
                     {kDev, Dll::Good}},
         .registrations = {{Hklm, Stable, L"stable\\85.0.564.70"},
                           {Hkcu, Stable, L"user\\current"},
                           {Hklm, Dev, kDev}},
         .tried = {kDev},
         .available = L"122.0.2317.0 dev"},
        {.title = "a failing loader, or one without the entry, gives way to the runtime",
         .webview = L"system",
         .loader = Dll::Fails,
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .tried = {L"loader:fail", kStable},
         .available = L"120.0.2210.91"},
        {.title = "a loader without the entry gives way to the runtime",
         .webview = L"system",
         .loader = Dll::NoEntry,
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .tried = {kStable},
         .available = L"120.0.2210.91"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        Check(cases[i], static_cast<int>(i));
}

// The last two rows expect no calls although a Good loader and a Good registered runtime are in
// place; without those an empty tried would prove nothing. The row that leaves webview unset also
// names a folder, which must not start the system search by itself.
TEST_F(SystemWebView, NothingUsableOrNotChosenGivesNotFoundOnce) {
    // A failure returned by the entry itself, marked :fail, is not retried: the loader and kStable
    // are called once each, in that order. This differs from a runtime's failure through the
    // handler, which earns a second call. The version is still 120.0.2210.91, because finding it
    // does not depend on creating an environment.
    const std::vector<Case> cases = {
        {.title = "system chosen, nothing installed", .webview = L"system", .tried = {}},
        {.title = "system chosen, every candidate failing",
         .webview = L"system",
         .loader = Dll::Fails,
         .folders = {{kStable, Dll::Fails}},
         .registrations = {{Hklm, Stable, kStable}},
         .tried = {L"loader:fail", kStable + std::wstring(L":fail")},
         .available = L"120.0.2210.91"},
        // Our engine answers these (it finds no browser here).
        {.title = "under Wine, unset: the system path is never tried",
         .loader = Dll::Good,
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .named_folder = kStable,
         .tried = {}},
        {.title = "engine chosen: the system path is never tried",
         .webview = L"engine",
         .loader = Dll::Good,
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .tried = {}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        Check(cases[i], static_cast<int>(i));
}

} // namespace
} // namespace chooser
