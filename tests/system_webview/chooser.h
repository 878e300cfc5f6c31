// The chooser tests' cases and their fixture: a host program (host.cpp) in a folder of its
// own asks for an environment while doubles of the WebView2 loader and of the runtime's DLL
// (doubles.cpp) stand beside it, in runtime folders and in the registry of the test prefix;
// what each of them received comes back through their records.
#pragma once

#include <WebView2.h>

#include "record.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace chooser {

// Fails: at once; FailsLater: through the handler, every time; FailsLaterOnce: the first time.
enum class Dll { None, Good, NoEntry, Fails, FailsLater, FailsLaterOnce };
enum Root { Hklm, Hkcu };
enum Channel { Stable, Beta, Dev, Canary };

const wchar_t* const kChannelIds[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}"};
const wchar_t kClientState[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState";
const wchar_t kPolicies[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2";
const wchar_t* const kSettings[] = {L"BrowserExecutableFolder", L"UserDataFolder",
                                    L"AdditionalBrowserArguments", L"ReleaseChannelPreference"};
const wchar_t kHostName[] = L"system_webview_host.exe";
inline const std::wstring kNotFound = L"80070002";    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
inline const std::wstring kLateFailure = L"80070005"; // what the doubles report through the handler
inline const std::wstring kChangedMode = L"80010106"; // RPC_E_CHANGED_MODE

struct Folder {
    const wchar_t* name; // under the case's runtime root; its last part is the version
    Dll dll;
};
struct Registration {
    Root root;
    Channel channel;
    const wchar_t* folder;
};
struct Policy {
    Root root;
    const wchar_t* value;  // nullptr: the executable's name
    const wchar_t* folder; // under the runtime root; for other settings the text itself
    const wchar_t* setting = L"BrowserExecutableFolder";
};

struct Case {
    const char* title;
    const wchar_t* webview = nullptr; // QUORVEX_WEBVIEW; nullptr leaves it unset
    Dll loader = Dll::None;           // beside the executable
    bool loader_elsewhere = false;    // in the current folder and on PATH instead
    std::vector<Folder> folders = {};
    std::vector<Registration> registrations = {};
    std::vector<Policy> policies = {};
    const wchar_t* named_folder = nullptr; // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, under the root
    bool named_relative = false;           // ... given relative to the executable's folder
    const wchar_t* user_data = nullptr;    // WEBVIEW2_USER_DATA_FOLDER
    const wchar_t* arguments = nullptr;    // WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS
    bool reversed = false;                 // WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1
    bool plain = false;                    // CreateCoreWebView2Environment
    bool options = false;                  // options with the program's own arguments
    bool mta = false;                      // the host enters the multithreaded apartment
    // The doubles called, in order: "loader" or a runtime folder, ":fail" when it failed at
    // once, ":late" when through the handler.
    std::vector<std::wstring> tried = {};
    int kind = -1;                 // the runtime type the runtime that answered got
    const wchar_t* data = nullptr; // the user data folder a runtime got; nullptr: the program's
    const wchar_t* available = nullptr;
    const std::wstring* error = &kNotFound; // what the program got when no double answered
};

// QUORVEX_REFERENCE_LOADER: Microsoft's WebView2Loader.dll, for the table's second run.
inline std::wstring ReferenceLoader() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"QUORVEX_REFERENCE_LOADER", path, MAX_PATH);
    return n && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

inline std::wstring ExeFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, n);
    return text.substr(0, text.find_last_of(L'\\'));
}

inline void MakeFolders(const std::wstring& path) {
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\')
            CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    }
}

inline void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

inline void Touch(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

// Puts a double at `path` (the folder is made), marked to fail when asked.
inline void PlaceDll(Dll dll, const std::wstring& good, const std::wstring& path) {
    if (dll == Dll::None)
        return;
    MakeFolders(path.substr(0, path.find_last_of(L'\\')));
    const std::wstring source =
        dll == Dll::NoEntry ? ExeFolder() + L"\\doubles\\plain\\plain_double.dll" : good;
    ASSERT_TRUE(CopyFileW(source.c_str(), path.c_str(), FALSE)) << "copying a double";
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\') + 1);
    if (dll == Dll::Fails)
        Touch(folder + L"fail");
    if (dll == Dll::FailsLater)
        Touch(folder + L"fail-later");
    if (dll == Dll::FailsLaterOnce)
        Touch(folder + L"fail-later-once");
}

// Registry values written for one case; the keys it had to create go with them.
class ScratchRegistry {
  public:
    ~ScratchRegistry() {
        for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(it->root, it->key.c_str(), 0, KEY_SET_VALUE | it->view, &key) ==
                ERROR_SUCCESS) {
                RegDeleteValueW(key, it->name.c_str());
                RegCloseKey(key);
            }
        }
        for (auto it = created_.rbegin(); it != created_.rend(); ++it)
            RegDeleteKeyExW(it->root, it->key.c_str(), it->view, 0);
    }
    void Set(HKEY root, const std::wstring& key, const std::wstring& name,
             const std::wstring& value, REGSAM view) {
        HKEY opened = nullptr;
        for (size_t i = 0; i <= key.size(); ++i) {
            if (i != key.size() && key[i] != L'\\')
                continue;
            if (opened)
                RegCloseKey(opened);
            DWORD disposition = 0;
            ASSERT_EQ(ERROR_SUCCESS,
                      RegCreateKeyExW(root, key.substr(0, i).c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS | view, nullptr, &opened, &disposition));
            if (disposition == REG_CREATED_NEW_KEY)
                created_.push_back({root, key.substr(0, i), {}, view});
        }
        RegSetValueExW(opened, name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(opened);
        values_.push_back({root, key, name, view});
    }

  private:
    struct Entry {
        HKEY root;
        std::wstring key, name;
        REGSAM view;
    };
    std::vector<Entry> created_, values_;
};

inline void SetEnv(const wchar_t* name, const std::wstring& value) {
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

using Fields = std::map<std::wstring, std::wstring>;

inline std::vector<Fields> ReadRecords(const std::wstring& path) {
    std::vector<Fields> records;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return records;
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        bytes.append(buffer, got);
    CloseHandle(file);
    std::wstring text(bytes.size(), L'\0');
    text.resize(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    &text[0], static_cast<int>(text.size())));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        std::wstring line = text.substr(start, end - start);
        start = end == std::wstring::npos ? text.size() : end + 1;
        Fields fields;
        size_t field_start = 0;
        for (bool first = true; field_start <= line.size(); first = false) {
            size_t tab = line.find(L'\t', field_start);
            std::wstring field = line.substr(field_start, tab - field_start);
            field_start = tab == std::wstring::npos ? line.size() + 1 : tab + 1;
            size_t equals = field.find(L'=');
            if (first)
                fields[L"who"] = field;
            else if (equals != std::wstring::npos)
                fields[field.substr(0, equals)] = field.substr(equals + 1);
        }
        records.push_back(fields);
    }
    return records;
}

// A record's field, "(missing)" when it has none.
inline std::wstring At(const Fields& fields, const wchar_t* key) {
    auto found = fields.find(key);
    return found == fields.end() ? L"(missing)" : found->second;
}

inline bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

class SystemWebView : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RemoveLeftovers(); }
    void SetUp() override {
        const std::wstring reference = ReferenceLoader();
        if (!reference.empty()) {
            ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(reference.c_str()))
                << "QUORVEX_REFERENCE_LOADER names no file";
        }
    }
    static void TearDownTestSuite() { RemoveLeftovers(); }

    // Registrations an interrupted run of this test may have left in the test prefix.
    static void RemoveLeftovers() {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            HKEY state = nullptr;
            if (RegOpenKeyExW(root, kClientState, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &state) ==
                ERROR_SUCCESS) {
                for (const wchar_t* id : kChannelIds)
                    RegDeleteTreeW(state, id);
                RegCloseKey(state);
            }
            for (const wchar_t* setting : kSettings)
                RegDeleteKeyExW(root, (std::wstring(kPolicies) + L"\\" + setting).c_str(), 0, 0);
        }
    }

    // Runs the host for one case; returns the records of the host and of the doubles.
    std::vector<Fields> Run(const Case& c, const std::wstring& root) {
        const std::wstring app = root + L"\\app", runtimes = root + L"\\rt";
        const std::wstring loader = ExeFolder() + L"\\doubles\\loader\\WebView2Loader.dll";
        const std::wstring runtime =
            ExeFolder() + L"\\doubles\\runtime\\EmbeddedBrowserWebView.dll";
        MakeFolders(app);
        const std::wstring host = app + L"\\" + kHostName;
        EXPECT_TRUE(CopyFileW((ExeFolder() + L"\\" + kHostName).c_str(), host.c_str(), FALSE));
        PlaceDll(c.loader, loader, app + L"\\WebView2Loader.dll");
        // The second run: Microsoft's loader beside the host wherever the case has none.
        const std::wstring reference = ReferenceLoader();
        if (c.loader == Dll::None && !reference.empty()) {
            EXPECT_TRUE(
                CopyFileW(reference.c_str(), (app + L"\\WebView2Loader.dll").c_str(), FALSE))
                << "copying Microsoft's loader";
        }
        // Two levels down, so that a folder relative to the executable's names nothing here.
        const std::wstring elsewhere = root + L"\\elsewhere\\cwd";
        MakeFolders(elsewhere);
        if (c.loader_elsewhere)
            PlaceDll(Dll::Good, loader, elsewhere + L"\\WebView2Loader.dll");
        for (const Folder& folder : c.folders)
            PlaceDll(folder.dll, runtime,
                     runtimes + L"\\" + folder.name +
                         L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");

        ScratchRegistry registry;
        for (const Registration& r : c.registrations)
            registry.Set(r.root == Hklm ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                         std::wstring(kClientState) + L"\\" + kChannelIds[r.channel], L"EBWebView",
                         runtimes + L"\\" + r.folder, KEY_WOW64_32KEY);
        for (const Policy& p : c.policies) {
            const bool folder = std::wstring(p.setting) == L"BrowserExecutableFolder";
            registry.Set(p.root == Hklm ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                         std::wstring(kPolicies) + L"\\" + p.setting, p.value ? p.value : kHostName,
                         folder ? runtimes + L"\\" + p.folder : p.folder, 0);
        }

        const std::wstring log = root + L"\\records.txt";
        wchar_t old_path[32768] = {};
        GetEnvironmentVariableW(L"PATH", old_path, ARRAYSIZE(old_path));
        SetEnv(L"QUORVEX_DOUBLE_LOG", log);
        SetEnv(L"QUORVEX_WEBVIEW", c.webview ? c.webview : L"");
        SetEnv(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
               !c.named_folder    ? L""
               : c.named_relative ? L"..\\rt\\" + std::wstring(c.named_folder)
                                  : runtimes + L"\\" + c.named_folder);
        SetEnv(L"WEBVIEW2_USER_DATA_FOLDER", c.user_data ? c.user_data : L"");
        SetEnv(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", c.arguments ? c.arguments : L"");
        SetEnv(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", c.reversed ? L"1" : L"");
        // Our engine, where it is allowed, finds no browser and answers at once.
        SetEnv(L"QUORVEX_BROWSER", L"Z:\\nonexistent\\chromium");
        SetEnv(L"PATH", elsewhere + L";" + old_path);

        std::wstring command = L"\"" + host + L"\"" + (c.plain ? L" plain" : L"") +
                               (c.mta ? L" mta" : L"") + (c.options ? L" options" : L"");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        BOOL started = CreateProcessW(host.c_str(), &command[0], nullptr, nullptr, FALSE, 0,
                                      nullptr, elsewhere.c_str(), &startup, &process);
        for (const wchar_t* name :
             {L"QUORVEX_DOUBLE_LOG", L"QUORVEX_WEBVIEW", L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
              L"WEBVIEW2_USER_DATA_FOLDER", L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
              L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"QUORVEX_BROWSER"})
            SetEnvironmentVariableW(name, nullptr);
        SetEnvironmentVariableW(L"PATH", old_path);
        EXPECT_TRUE(started);
        if (started) {
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 60000));
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        return ReadRecords(log);
    }

    std::wstring Label(const Fields& record, const std::wstring& root) {
        std::wstring label = At(record, L"who");
        if (label == L"runtime") {
            const std::wstring prefix = root + L"\\rt\\";
            const std::wstring suffix = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
            std::wstring dll = At(record, L"dll");
            if (dll.size() > prefix.size() + suffix.size() &&
                SameText(dll.substr(0, prefix.size()), prefix))
                label = dll.substr(prefix.size(), dll.size() - prefix.size() - suffix.size());
            else
                label = dll;
        }
        const std::wstring result = At(record, L"result");
        return result == L"ok" ? label : label + L":" + result;
    }

    void Check(const Case& c, int number) {
        SCOPED_TRACE(c.title);
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process id alone can name a folder that an earlier run of the same id
        // left with a double still loaded by its host: the start time too.
        static const ULONGLONG started = GetTickCount64();
        const std::wstring root = std::wstring(temp) + L"quorvex-chooser-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(started) + L"-" + std::to_wstring(number);
        RemoveTree(root);
        std::vector<Fields> records = Run(c, root);

        const Fields* version = nullptr;
        const Fields* request = nullptr;
        const Fields* result = nullptr;
        std::vector<std::wstring> tried;
        const Fields* answered = nullptr;
        bool runtime_loaded = false;
        for (const Fields& record : records) {
            const std::wstring& who = At(record, L"who");
            const std::wstring& entry = At(record, L"entry");
            if (who == L"host") {
                if (entry == L"version") {
                    version = &record;
                    // The version query loads no runtime: its start-up code never runs.
                    EXPECT_FALSE(runtime_loaded) << "a runtime was loaded for the version";
                } else {
                    (entry == L"request" ? request : result) = &record;
                }
            } else if (entry == L"load") {
                runtime_loaded = runtime_loaded || who == L"runtime";
            } else if (entry == L"create") {
                tried.push_back(Label(record, root));
                if (At(record, L"result") == L"ok")
                    answered = &record;
            }
        }
        ASSERT_TRUE(version && request && result) << "the host did not finish";
        EXPECT_EQ(c.tried, tried);

        // Every candidate was called on the calling thread, a single-threaded apartment, with
        // the program's options as they are (the runtime applies the arguments' overrides).
        for (const Fields& record : records) {
            if (At(record, L"who") == L"host" || At(record, L"entry") != L"create")
                continue;
            EXPECT_EQ(At(*request, L"thread"), At(record, L"thread"));
            EXPECT_EQ(L"sta", At(record, L"apartment"));
            if (c.options) {
                EXPECT_EQ(At(*request, L"options"), At(record, L"options"));
            }
            EXPECT_EQ(c.options ? L"--from-program" : L"(no options)", At(record, L"args"));
            if (c.data && At(record, L"who") == L"runtime") {
                EXPECT_EQ(c.data, At(record, L"data"));
            } else if (c.plain) {
                EXPECT_EQ(L"(null)", At(record, L"data"));
            } else {
                EXPECT_EQ(At(*request, L"data"), At(record, L"data"));
                EXPECT_EQ(At(record, L"temp"), At(record, L"data"));
            }
            if (At(record, L"who") == L"loader") {
                EXPECT_EQ(L"(null)", At(record, L"folder"));
            } else {
                EXPECT_EQ(L"1", At(record, L"check"));
            }
        }

        // The handler ran once, later, on the calling thread.
        EXPECT_EQ(L"00000000", At(*result, L"call"));
        EXPECT_EQ(L"0", At(*result, L"inside"));
        EXPECT_EQ(L"1", At(*result, L"calls"));
        EXPECT_EQ(L"1", At(*result, L"same_thread"));
        if (answered) {
            EXPECT_EQ(L"00000000", At(*result, L"error"));
            EXPECT_EQ(L"double " + At(*answered, L"who"), At(*result, L"environment"));
            if (c.kind >= 0) {
                EXPECT_EQ(std::to_wstring(c.kind), At(*answered, L"kind"));
            }
        } else {
            EXPECT_EQ(*c.error, At(*result, L"error"));
            EXPECT_EQ(L"(none)", At(*result, L"environment"));
        }
        // In the second run Microsoft's loader was the one asked, wherever the system was.
        const bool system = c.webview && (std::wstring(c.webview) == L"system" ||
                                          std::wstring(c.webview) == L"auto");
        if (c.loader == Dll::None) {
            EXPECT_TRUE(SameText(!ReferenceLoader().empty() && system
                                     ? root + L"\\app\\WebView2Loader.dll"
                                     : L"(none)",
                                 At(*result, L"loader")))
                << "loaded: "
                << std::string(At(*result, L"loader").begin(), At(*result, L"loader").end());
        }
        EXPECT_EQ(c.available ? c.available : L"(null)", At(*version, L"available"));
        EXPECT_EQ(c.available ? L"00000000" : kNotFound, At(*version, L"available_result"));
        RemoveTree(root);
    }
};

const wchar_t kStable[] = L"stable\\120.0.2210.91";
const wchar_t kStableToo[] = L"stable-user\\120.0.2210.77";
const wchar_t kBeta[] = L"beta\\121.0.2277.4";
const wchar_t kDev[] = L"dev\\122.0.2317.0";
const wchar_t kCanary[] = L"canary\\123.0.2359.0";
const wchar_t kFixed[] = L"fixed\\119.0.2151.97";
const wchar_t kFixedToo[] = L"fixed-too\\118.0.2088.76";

} // namespace chooser
