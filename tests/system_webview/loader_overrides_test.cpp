// What the published loader does around the runtime, done when we call the runtime directly:
// its overrides from the environment and the policy, a folder named outright, one retry of a
// failure through the handler; and the comparison of browser versions.
#include "chooser.h"

#include <com_object.h>
#include <engine_environment.h>

namespace chooser {
namespace {

// Most rows set up a rival, so a pass shows which source won. With a UserDataFolder policy in both
// hives and the HKCU one listed first, the expected data is still C:\from-machine-policy\. With
// stable and beta both Good and registered, a ReleaseChannelPreference of 1 turns the choice to
// kBeta and 121.0.2277.4 beta. In the last row the loader alone is tried, so the same two
// variables must not stop it from answering.
TEST_F(SystemWebView, TheLoadersOverridesReachTheRuntime) {
    // Designated initializers must follow the order in which Case declares its fields, so
    // .registrations stays before .policies and .tried before .data. A field a row leaves out
    // keeps its default.
    const std::vector<Case> cases = {
        {.title = "the environment's user data folder replaces the program's",
         .webview = L"system",
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .user_data = L"C:\\from-environment\\",
         .tried = {kStable},
         .data = L"C:\\from-environment\\",
         .available = L"120.0.2210.91"},
        {.title = "the user data folder policy, machine-wide before the user's",
         .webview = L"system",
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .policies = {{Hkcu, nullptr, L"C:\\from-user-policy\\", L"UserDataFolder"},
                      {Hklm, L"*", L"C:\\from-machine-policy\\", L"UserDataFolder"}},
         .tried = {kStable},
         .data = L"C:\\from-machine-policy\\",
         .available = L"120.0.2210.91"},
        // The runtime applies the browser arguments' overrides itself: the loader leaves the
        // variable in the environment and passes the program's options (or none) as they are.
        {.title = "the environment's arguments are left to the runtime: no options made",
         .webview = L"system",
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .arguments = L"--from-environment",
         .tried = {kStable},
         .available = L"120.0.2210.91"},
        {.title = "the arguments policy is left to the runtime: the program's options as they are",
         .webview = L"system",
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .policies = {{Hkcu, L"*", L"--for-every-program", L"AdditionalBrowserArguments"},
                      {Hkcu, nullptr, L"--for-this-one", L"AdditionalBrowserArguments"}},
         .options = true,
         .tried = {kStable},
         .available = L"120.0.2210.91"},
        {.title = "the program's own options pass as they are without an override",
         .webview = L"system",
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .options = true,
         .tried = {kStable},
         .available = L"120.0.2210.91"},
        {.title = "the channel preference policy, as a number",
         .webview = L"system",
         .folders = {{kStable, Dll::Good}, {kBeta, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}, {Hklm, Beta, kBeta}},
         .policies = {{Hklm, nullptr, L"1", L"ReleaseChannelPreference"}},
         .tried = {kBeta},
         .available = L"121.0.2277.4 beta"},
        {.title = "the loader beside the executable applies them itself",
         .webview = L"system",
         .loader = Dll::Good,
         .user_data = L"C:\\from-environment\\",
         .arguments = L"--from-environment",
         .tried = {L"loader"},
         .available = L"99.0.1150.1"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        Check(cases[i], static_cast<int>(i));
}

// A folder named outright ends the search even when it is useless: in the first two rows kStable
// is Good and registered, yet tried is empty. This differs from a registered folder without the
// DLL, which is skipped for the next candidate. The third row gives the folder as relative and
// expects kFixed itself, with kind 1, and not the installed kStable.
TEST_F(SystemWebView, APinnedFolderDecidesAlone) {
    const std::vector<Case> cases = {
        {.title = "the environment's folder without the runtime: not the installed one",
         .webview = L"system",
         .folders = {{kFixed, Dll::None}, {kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .named_folder = kFixed,
         .tried = {}},
        {.title = "the policy's folder without the runtime: not the installed one",
         .webview = L"system",
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .policies = {{Hkcu, nullptr, kFixed}},
         .tried = {}},
        {.title = "a relative folder belongs to the executable's folder",
         .webview = L"system",
         .folders = {{kFixed, Dll::Good}, {kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .named_folder = kFixed,
         .named_relative = true,
         .tried = {kFixed},
         .kind = 1,
         .available = L"119.0.2151.97"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        Check(cases[i], static_cast<int>(i));
}

// The :late suffix marks a call that was accepted and then failed through the handler.
// FailsLaterOnce gives kStable:late, then kStable, and the program sees no error; FailsLater gives
// kStable:late twice, and only then does system mode pass kLateFailure on, while auto mode turns
// to the engine. A loader gets a single call, and the Good kStable behind it stays untried. In the
// multithreaded row nothing is tried, even under auto, and the error is kChangedMode.
TEST_F(SystemWebView, LateFailuresAreRetriedOnceThenPassedOn) {
    // The suffix is wrapped in std::wstring because + cannot join two plain wide literals. The
    // error field takes an address, so the constants must outlive the table.
    const std::vector<Case> cases = {
        {.title = "a runtime that fails once through the handler is called again",
         .webview = L"system",
         .folders = {{kStable, Dll::FailsLaterOnce}},
         .registrations = {{Hklm, Stable, kStable}},
         .tried = {kStable + std::wstring(L":late"), kStable},
         .available = L"120.0.2210.91"},
        {.title = "system: a runtime that always fails hands its failure to the program",
         .webview = L"system",
         .folders = {{kStable, Dll::FailsLater}},
         .registrations = {{Hklm, Stable, kStable}},
         .tried = {kStable + std::wstring(L":late"), kStable + std::wstring(L":late")},
         .available = L"120.0.2210.91",
         .error = &kLateFailure},
        // Our engine answers (it finds no browser here).
        {.title = "auto: a runtime that always fails gives way to our engine",
         .webview = L"auto",
         .folders = {{kStable, Dll::FailsLater}},
         .registrations = {{Hklm, Stable, kStable}},
         .tried = {kStable + std::wstring(L":late"), kStable + std::wstring(L":late")},
         .available = L"120.0.2210.91"},
        {.title = "auto: the installed runtime answers under Wine too",
         .webview = L"auto",
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .tried = {kStable},
         .available = L"120.0.2210.91"},
        {.title = "a loader failing through the handler is not called again: it retries itself",
         .webview = L"system",
         .loader = Dll::FailsLater,
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .tried = {L"loader:late"},
         .available = L"99.0.1150.1",
         .error = &kLateFailure},
        {.title = "a multithreaded apartment: the handler gets the runtime's refusal",
         .webview = L"auto",
         .folders = {{kStable, Dll::Good}},
         .registrations = {{Hklm, Stable, kStable}},
         .mta = true,
         .tried = {},
         .available = L"120.0.2210.91",
         .error = &kChangedMode},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        Check(cases[i], static_cast<int>(i));
}

// Where our engine is the runtime, it applies them: after the program's own arguments.
TEST(EngineArguments, TheProgramsThenTheOverride) {
    // Only the arguments getter supplies text. The other getters return E_NOTIMPL and leave their
    // out parameter unwritten, so a caller has to check the HRESULT before it uses the value.
    struct ProgramOptions final : quorvex_com::Object<ICoreWebView2EnvironmentOptions> {
        // Borrowed, not copied: the text must outlive the object, which the string literals in
        // rows do.
        const wchar_t* own;
        explicit ProgramOptions(const wchar_t* text) : own(text) {}
        HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
            // COM strings returned this way belong to the caller, who frees them with
            // CoTaskMemFree. The extra character is the terminator: --from-program has 14
            // characters and takes 30 bytes, and an empty string still takes 2.
            size_t bytes = (wcslen(own) + 1) * sizeof(wchar_t);
            *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
            memcpy(*value, own, bytes);
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE get_Language(LPWSTR*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR*) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL*) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
            return S_OK;
        }
    };
    // The rows cover each source missing, alone and joined. Two texts are joined by one space with
    // the program's first; in the last row the program's text is empty, and the result must not
    // begin with that space.
    struct Row {
        const wchar_t* program; // nullptr: no options
        const wchar_t* variable;
        const wchar_t* expected;
    } rows[] = {
        {nullptr, nullptr, L""},
        {L"--from-program", nullptr, L"--from-program"},
        {nullptr, L"--from-environment", L"--from-environment"},
        {L"--from-program", L"--from-environment", L"--from-program --from-environment"},
        {L"", L"--from-environment", L"--from-environment"},
    };
    for (const Row& row : rows) {
        // The variable belongs to the whole process, so every row writes it, even when it has
        // none: otherwise a row would see the text of the one before.
        SetEnv(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", row.variable ? row.variable : L"");
        // The empty ComPtr gives both arms one type, and its Get() returns nullptr, which is how a
        // program without options looks to the engine.
        auto options = row.program ? quorvex_com::Adopt(new ProgramOptions(row.program))
                                   : Microsoft::WRL::ComPtr<ProgramOptions>();
        EXPECT_EQ(row.expected, quorvex_engine::EngineBrowserArguments(options.Get()))
            << TextOrNull(row.program).c_str() << " / " << TextOrNull(row.variable).c_str();
    }
    // Keeps the last row's --from-environment from reaching later tests in this process. EXPECT_EQ
    // does not leave the function, so a failed row still gets here.
    SetEnv(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"");
}

// The first differing part decides: 121.0.2277.4 beats 120.9.9999.9 although its later parts are
// smaller. A missing fourth part counts as zero, so 86.0.616 equals 86.0.616.0. An empty text, an
// empty part, a fifth part, a leading letter and a null text are all refused with E_INVALIDARG.
TEST(BrowserVersions, CompareByNumbersIgnoringTheChannel) {
    struct Row {
        const wchar_t *a, *b;
        HRESULT hr;
        int result;
    } rows[] = {
        {L"120.0.2210.91", L"120.0.2210.91", S_OK, 0},
        {L"120.0.2210.91", L"120.0.2210.100", S_OK, -1}, // numbers, not text
        {L"121.0.2277.4 beta", L"120.9.9999.9", S_OK, 1},
        {L"121.0.2277.4 beta", L"121.0.2277.4", S_OK, 0},
        {L"86.0.616", L"86.0.616.0", S_OK, 0},
        {L"", L"1.0.0.0", E_INVALIDARG, 99},
        {L"1..2.3", L"1.0.0.0", E_INVALIDARG, 99},
        {L"1.2.3.4.5", L"1.0.0.0", E_INVALIDARG, 99},
        {L"1.0.0.0", L"v1.0", E_INVALIDARG, 99},
        {nullptr, L"1.0.0.0", E_INVALIDARG, 99},
    };
    for (const Row& row : rows) {
        // 99 is no possible comparison result, so finding it afterwards proves that a refused call
        // left the out parameter alone. It is set anew for each row, or an earlier result could
        // hide a write.
        int result = 99;
        EXPECT_EQ(row.hr, CompareBrowserVersions(row.a, row.b, &result))
            << TextOrNull(row.a).c_str();
        EXPECT_EQ(row.result, result);
    }
    // Both versions are valid here, so the null result pointer is the only cause left for an
    // error, and it has a code of its own.
    EXPECT_EQ(E_POINTER, CompareBrowserVersions(L"1.0.0.0", L"1.0.0.0", nullptr));
}

} // namespace
} // namespace chooser
