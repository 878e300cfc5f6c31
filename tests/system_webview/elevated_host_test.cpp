// Which overrides the engine takes from the user, as a standard user's host and as an
// elevated one: every reader, with the environment and the registry of the test prefix set
// here (QUORVEX_ELEVATED=1 stands for an elevated token, which Wine cannot show).
#include "chooser.h"

#include <engine_environment.h>
#include <launch.h>
#include <overrides.h>
#include <runtime_search.h>
#include <wine_paths.h>

#include <functional>

namespace chooser {
namespace {

enum Source { Variable, UserValue, MachineValue };
using Sources = std::vector<Source>;

// One override: where a user or the machine can set it, and what its reader took.
struct Override {
    const char* name;
    const wchar_t* variable;  // nullptr: none
    const wchar_t* policy;    // a WebView2 policy; nullptr: `registration` or none
    bool registration;        // an EdgeUpdate registration of an installed runtime
    const wchar_t* values[3]; // as Variable, UserValue, MachineValue would give it
    // What the reader took, among the values set; one at most for a setting, every one
    // for the installed runtimes.
    std::function<std::vector<std::wstring>()> taken;
};

std::vector<std::wstring> Taken(const std::wstring& value) {
    return value.empty() ? std::vector<std::wstring>() : std::vector<std::wstring>{value};
}

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    &wide[0], static_cast<int>(wide.size())));
    return wide;
}

// A file for QUORVEX_BROWSER to name: FindEngineBrowser answers with its Unix path.
const std::wstring& BrowserFile() {
    static const std::wstring file = [] {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        return std::wstring(temp) + L"quorvex-elevated-browser-" +
               std::to_wstring(GetCurrentProcessId());
    }();
    return file;
}

const std::vector<Override>& Overrides() {
    using namespace quorvex_engine;
    static const std::vector<Override> overrides = {
        {"browser folder",
         L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
         L"BrowserExecutableFolder",
         false,
         {L"C:\\folder-variable", L"C:\\folder-user", L"C:\\folder-machine"},
         [] { return Taken(ReadLoaderSettings(nullptr).folder); }},
        {"user data folder",
         L"WEBVIEW2_USER_DATA_FOLDER",
         L"UserDataFolder",
         false,
         {L"C:\\data-variable", L"C:\\data-user", L"C:\\data-machine"},
         [] { return Taken(ReadLoaderSettings(nullptr).userData); }},
        {"channel order",
         L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
         L"ReleaseChannelPreference",
         false,
         {L"1", L"1", L"1"},
         [] { return Taken(ReadLoaderSettings(nullptr).reversed ? L"1" : L""); }},
        {"browser arguments",
         L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
         L"AdditionalBrowserArguments",
         false,
         {L"--remote-debugging-port=9221", L"--user-flag", L"--machine-flag"},
         [] { return Taken(EngineBrowserArguments(nullptr)); }},
        {"installed runtimes",
         nullptr,
         nullptr,
         true,
         {nullptr, L"C:\\rt-user\\120.0.2210.91", L"C:\\rt-machine\\120.0.2210.91"},
         [] {
             std::vector<std::wstring> folders;
             for (const RuntimeFolder& runtime : RuntimeFolders(ReadLoaderSettings(nullptr)))
                 folders.push_back(runtime.folder);
             return folders;
         }},
        // Taken: the system alone answers, where under Wine our engine alone would.
        {"who answers",
         L"QUORVEX_WEBVIEW",
         nullptr,
         false,
         {L"system"},
         [] { return Taken(SystemAllowed() && !EngineAllowed() ? L"system" : L""); }},
        {"our engine's browser",
         L"QUORVEX_BROWSER",
         nullptr,
         false,
         {BrowserFile().c_str()},
         [] {
             const std::wstring& file = BrowserFile();
             return Taken(FindEngineBrowser(L"") == Wide(UnixPath(file)) ? file : L"");
         }},
        {"our engine's view",
         L"QUORVEX_ENGINE_VIEW",
         nullptr,
         false,
         {L"screencast"},
         [] { return Taken(std::wstring(HelperView()) == L"screencast" ? L"screencast" : L""); }},
    };
    return overrides;
}

struct Row {
    const char* override;
    Sources set;
    Sources standard; // the values taken with the rule off
    Sources elevated; // ... and on
};

const Row kRows[] = {
    // The loader's settings and the runtime's arguments: variable, else machine, else user;
    // elevated, the machine alone.
    {"browser folder", {Variable}, {Variable}, {}},
    {"browser folder", {UserValue}, {UserValue}, {}},
    {"browser folder", {MachineValue}, {MachineValue}, {MachineValue}},
    {"browser folder", {Variable, UserValue, MachineValue}, {Variable}, {MachineValue}},
    {"user data folder", {Variable}, {Variable}, {}},
    {"user data folder", {UserValue}, {UserValue}, {}},
    {"user data folder", {MachineValue}, {MachineValue}, {MachineValue}},
    {"user data folder", {Variable, UserValue, MachineValue}, {Variable}, {MachineValue}},
    {"channel order", {Variable}, {Variable}, {}},
    {"channel order", {UserValue}, {UserValue}, {}},
    {"channel order", {MachineValue}, {MachineValue}, {MachineValue}},
    {"browser arguments", {Variable}, {Variable}, {}},
    {"browser arguments", {UserValue}, {UserValue}, {}},
    {"browser arguments", {MachineValue}, {MachineValue}, {MachineValue}},
    {"browser arguments", {Variable, UserValue, MachineValue}, {Variable}, {MachineValue}},
    // A runtime installed for the user is one a standard user could have replaced.
    {"installed runtimes", {UserValue}, {UserValue}, {}},
    {"installed runtimes", {UserValue, MachineValue}, {MachineValue, UserValue}, {MachineValue}},
    {"installed runtimes", {MachineValue}, {MachineValue}, {MachineValue}},
    // The engine's own variables have no policy.
    {"who answers", {Variable}, {Variable}, {}},
    {"our engine's browser", {Variable}, {Variable}, {}},
    {"our engine's view", {Variable}, {Variable}, {}},
};

const char* SourceName(Source source) {
    return source == Variable ? "variable" : source == UserValue ? "HKCU" : "HKLM";
}

std::string Describe(const Row& row, bool elevated) {
    std::string text = std::string(row.override) + " set by";
    for (Source source : row.set)
        text += std::string(" ") + SourceName(source);
    return text + (elevated ? ", elevated" : ", standard user");
}

class ElevatedHost : public SystemWebView {
  protected:
    void SetUp() override {
        SystemWebView::SetUp();
        Touch(BrowserFile());
    }
    void TearDown() override {
        SetEnv(L"QUORVEX_ELEVATED", L"");
        DeleteFileW(BrowserFile().c_str());
    }
};

TEST_F(ElevatedHost, TakesOnlyWhatAStandardUserCannotChange) {
    for (bool elevated : {false, true}) {
        for (const Row& row : kRows) {
            const std::string title = Describe(row, elevated);
            SCOPED_TRACE(title);
            const Override* found = nullptr;
            for (const Override& o : Overrides())
                found = std::string(o.name) == row.override ? &o : found;
            ASSERT_TRUE(found) << "no override named " << row.override;
            const Override& o = *found;

            ScratchRegistry registry;
            for (Source source : row.set) {
                const std::wstring value = o.values[source];
                if (source == Variable) {
                    SetEnv(o.variable, value);
                    continue;
                }
                HKEY root = source == UserValue ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
                if (o.registration)
                    registry.Set(root, std::wstring(kClientState) + L"\\" + kChannelIds[Stable],
                                 L"EBWebView", value, KEY_WOW64_32KEY);
                else
                    registry.Set(root, std::wstring(kPolicies) + L"\\" + o.policy, L"*", value, 0);
            }
            SetEnv(L"QUORVEX_ELEVATED", elevated ? L"1" : L"");
            ASSERT_EQ(elevated, quorvex_engine::ElevatedHost());

            std::vector<std::wstring> expected;
            for (Source source : elevated ? row.elevated : row.standard)
                expected.push_back(o.values[source]);
            EXPECT_EQ(expected, o.taken());

            SetEnv(L"QUORVEX_ELEVATED", L"");
            if (o.variable)
                SetEnv(o.variable, L"");
        }
    }
}

// HKLM's program folder `name` (the 64-bit view), as the machine has it; empty: none.
std::wstring MachineProgramFolder(const wchar_t* name) {
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", name,
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

// Where our engine looks for an installed browser on Windows: a standard user's host in the
// program folders its environment names and in the user's own; an elevated one in the
// machine's program folders alone, as HKLM has them, whatever the environment says.
TEST_F(ElevatedHost, SearchesForTheBrowserInTheMachinesProgramFoldersAlone) {
    const std::wstring machine_x86 = MachineProgramFolder(L"ProgramFilesDir (x86)");
    const std::wstring machine = MachineProgramFolder(L"ProgramFilesDir");
    ASSERT_FALSE(machine.empty()) << "the prefix has no HKLM ProgramFilesDir";
    const wchar_t* const names[] = {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"};
    const std::vector<std::wstring> user = {L"C:\\user-programs-x86", L"C:\\user-programs",
                                            L"C:\\Users\\me\\AppData\\Local"};
    std::vector<std::wstring> saved;
    for (size_t i = 0; i < user.size(); ++i) {
        saved.push_back(quorvex_engine::Env(names[i]));
        SetEnv(names[i], user[i]);
    }
    const struct {
        bool elevated;
        std::vector<std::wstring> searched;
    } rows[] = {
        {false, user},
        {true, {machine_x86, machine}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.elevated ? "elevated" : "standard user");
        SetEnv(L"QUORVEX_ELEVATED", row.elevated ? L"1" : L"");
        EXPECT_EQ(row.searched, quorvex_engine::BrowserInstallFolders());
    }
    for (size_t i = 0; i < saved.size(); ++i)
        SetEnv(names[i], saved[i]);
}

// Wine's tokens all say elevated: the rule follows the variable there, not the token, and
// only its one value turns it on.
TEST_F(ElevatedHost, UnderWineTheVariableAloneTurnsTheRuleOn) {
    if (!quorvex_engine::RunningUnderWine())
        GTEST_SKIP() << "not under Wine: the token decides";
    for (const wchar_t* value : {L"", L"0", L"yes", L"true"}) {
        SetEnv(L"QUORVEX_ELEVATED", value);
        EXPECT_FALSE(quorvex_engine::ElevatedHost()) << "QUORVEX_ELEVATED=" << value;
    }
    SetEnv(L"QUORVEX_ELEVATED", L"1");
    EXPECT_TRUE(quorvex_engine::ElevatedHost());
}

} // namespace
} // namespace chooser
