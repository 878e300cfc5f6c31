// Finding and starting the browser, with DevTools over a pipe that only this process holds.
//
// Under Wine the browser is a Linux program, and a Wine process can hand it neither file
// descriptors nor a job object. A small Linux helper (engine/runtime/linux/browser_host.py, built
// into the program) starts it instead: it makes FIFOs in a folder only the user can open,
// waits until we hold our ends, and gives the browser its ends as fds 3 and 4. Whenever
// this process ends, however it ends, the pipe closes and the browser quits. On Windows the
// browser inherits the ends of two pipes (named ones, so that ours can be overlapped), and a
// kill-on-close job backs that up.
#include "internal.h"
#include "overrides.h"

#include "browser_host_script.h"

#include <stdlib.h>

namespace quorvex_engine {

// An elevated host looks only where a standard user cannot write: the machine's program
// folders as the registry has them (a user's own environment may name others), and no browser
// installed for one user.
std::vector<std::wstring> BrowserInstallFolders() {
    if (!ElevatedHost()) {
        std::vector<std::wstring> folders;
        for (const wchar_t* base : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"})
            folders.push_back(Env(base));
        return folders;
    }
    const wchar_t key[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    return {RegistryText(HKEY_LOCAL_MACHINE, key, L"ProgramFilesDir (x86)", KEY_WOW64_64KEY),
            RegistryText(HKEY_LOCAL_MACHINE, key, L"ProgramFilesDir", KEY_WOW64_64KEY)};
}

namespace {

// Under Wine: the Unix path of the browser, or empty. On Windows: its Windows path.
std::wstring FindBrowser(const std::wstring& browser_folder, bool wine) {
    std::wstring chosen = HostVariable(L"QUORVEX_BROWSER");
    if (!chosen.empty()) {
        // A setting that names a missing browser is a missing browser, not a hint.
        if (wine && chosen[0] == L'/')
            return IsFile(DosPath(ToUtf8(chosen))) ? chosen : std::wstring();
        if (!IsFile(chosen))
            return {};
        return wine ? ToWide(UnixPath(chosen)) : chosen;
    }
    std::vector<std::wstring> candidates;
    if (!browser_folder.empty()) {
        for (const wchar_t* name : {L"msedge.exe", L"chrome.exe", L"chromium.exe", L"chromium"})
            candidates.push_back(Join(browser_folder, name));
    }
    if (wine) {
        for (const char* path :
             {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome-stable",
              "/usr/bin/google-chrome", "/usr/bin/microsoft-edge"})
            candidates.push_back(DosPath(path));
    } else {
        for (const std::wstring& root : BrowserInstallFolders()) {
            if (root.empty())
                continue;
            candidates.push_back(Join(root, L"Microsoft\\Edge\\Application\\msedge.exe"));
            candidates.push_back(Join(root, L"Google\\Chrome\\Application\\chrome.exe"));
            candidates.push_back(Join(root, L"Chromium\\Application\\chrome.exe"));
        }
    }
    for (const auto& candidate : candidates) {
        if (candidate.empty() || !IsFile(candidate))
            continue;
        if (!wine)
            return candidate;
        std::string unix_path = UnixPath(candidate);
        if (!unix_path.empty())
            return ToWide(unix_path);
    }
    return {};
}

void MakeFolders(const std::wstring& path) {
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\' || path[i] == L'/')
            CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    }
}

bool WriteWholeFile(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size();
    CloseHandle(file);
    return ok;
}

std::string ReadWholeFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char buffer[16384];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        text.append(buffer, got);
    CloseHandle(file);
    return text;
}

// Password saving is off until a page asks for it (the runtime's default), and the browser
// reads its profile's preferences only at its start: its password manager is off in the
// profile before each start, whatever the last run left there. The browser keeps the rest
// of the file as it wrote it.
void PreparePreferences(const std::wstring& profile) {
    std::wstring folder = Join(profile, L"Default");
    MakeFolders(folder);
    std::wstring path = Join(folder, L"Preferences");
    json preferences = json::parse(ReadWholeFile(path), nullptr, false);
    if (!preferences.is_object())
        preferences = json::object();
    preferences["credentials_enable_service"] = false;
    preferences["credentials_enable_autosignin"] = false;
    if (!preferences["profile"].is_object())
        preferences["profile"] = json::object();
    preferences["profile"]["password_manager_enabled"] = false;
    WriteWholeFile(path, preferences.dump());
}

// The helper, browser_host.py, and the modules it imports from its own folder, written afresh
// at every start so that a profile never runs another build's helper.
bool WriteHelperFiles(const std::wstring& profile) {
    for (const EmbeddedFile& file : kBrowserHostFiles) {
        if (!WriteWholeFile(Join(profile, file.name), file.text))
            return false;
    }
    return true;
}

std::wstring QuoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"')
            out.append(slashes * 2 + 1, L'\\');
        else
            out.append(slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    out += L'"';
    return out;
}

const wchar_t* const kBrowserArguments[] = {
    L"--remote-debugging-pipe",
    L"--no-first-run",
    L"--no-default-browser-check",
    L"--disable-breakpad",
    L"--disable-crash-reporter",
    L"--disable-background-networking",
    L"--disable-component-update",
    L"--disable-sync",
    L"--disable-extensions",
    L"--disable-default-apps",
    L"--mute-audio",
    L"--password-store=basic",
    L"--use-mock-keychain",
    // A page restored from the back-forward cache is never requested, so its history
    // navigation would pass by NavigationStarting (raised for each document request).
    L"--disable-features=Translate,MediaRouter,OptimizationHints,BackForwardCache",
};

// A profile folder no other running host uses: <user data>\QuorvexEngine, or -2, -3, ...
// when that one is taken. The lock file is held open, unshared, for the browser's life.
std::wstring ClaimProfile(const std::wstring& user_data_folder, HANDLE& lock) {
    for (int n = 1; n <= 16; ++n) {
        std::wstring folder = Join(user_data_folder, L"QuorvexEngine");
        if (n > 1)
            folder += L"-" + std::to_wstring(n);
        MakeFolders(folder);
        lock =
            CreateFileW(Join(folder, L"engine.lock").c_str(), GENERIC_WRITE, 0, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (lock != INVALID_HANDLE_VALUE)
            return folder;
    }
    lock = nullptr;
    return {};
}

std::wstring CommonArguments(const std::wstring& profile, const std::wstring& added) {
    std::wstring command = QuoteArgument(L"--user-data-dir=" + profile);
    for (const wchar_t* argument : kBrowserArguments)
        command += L" " + QuoteArgument(argument);
    // The browser's own scale is the system's, whatever its display says: a page whose
    // window is at another DPI is scaled further by the page itself.
    command += L" --force-device-scale-factor=" + std::to_wstring(LaunchScale());
    // The host's and the overrides' arguments come last: Chromium takes the last of a
    // repeated switch.
    if (!added.empty())
        command += L" " + added;
    return command;
}

// `overlapped`: for the I/O thread (every end but the commands, which the UI thread writes).
HANDLE OpenPipeEnd(const std::wstring& path, DWORD access, bool overlapped) {
    HANDLE end = CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING,
                             overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr);
    return end == INVALID_HANDLE_VALUE ? nullptr : end;
}

// Under Wine: the Linux helper, its pipes, the browser.
void LaunchThroughHelper(const std::wstring& browser, const std::wstring& profile,
                         const std::wstring& added, LaunchResult& result) {
    result.error = kBrowserFailed;
    std::wstring script = Join(profile, L"browser_host.py");
    std::wstring python = DosPath("/usr/bin/python3");
    std::wstring pipes = Join(profile, L"pipes-" + RandomName());
    std::wstring profile_unix = ToWide(UnixPath(profile));
    std::wstring pipes_unix = ToWide(UnixPath(pipes));
    if (python.empty() || !IsFile(python) || profile_unix.empty() || pipes_unix.empty() ||
        !WriteHelperFiles(profile))
        return;
    std::wstring command = L"/usr/bin/python3 -I " + QuoteArgument(ToWide(UnixPath(script))) +
                           L" " + QuoteArgument(pipes_unix) + L" " + HelperView() + L" " +
                           QuoteArgument(browser) + L" " + CommonArguments(profile_unix, added);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE log = CreateFileW(Join(profile, L"browser.log").c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION process{};
    // Detached: otherwise, from a program without a console, Wine gives the Linux child a
    // console of its own and /dev/null in place of our handles.
    BOOL started = CreateProcessW(python.c_str(), &command[0], nullptr, nullptr, TRUE,
                                  DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
    if (log != INVALID_HANDLE_VALUE)
        CloseHandle(log);
    if (process.hThread)
        CloseHandle(process.hThread);
    if (process.hProcess)
        CloseHandle(process.hProcess);
    if (!started)
        return;

    // The helper makes the folder and its FIFOs, holds them open and says "ready".
    const std::wstring failed = pipes + L".failed";
    bool ready = false;
    // Looked for often: the helper is ready within a few tens of milliseconds, and every
    // one we oversleep delays the browser.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 20000 && !ready;) {
        if (IsFile(failed))
            break;
        ready = IsFile(Join(pipes, L"ready"));
        if (!ready)
            Sleep(2);
    }
    DeleteFileW(failed.c_str());
    if (!ready)
        return;
    result.to_browser = OpenPipeEnd(Join(pipes, L"devtools.in"), GENERIC_WRITE, true);
    result.from_browser = OpenPipeEnd(Join(pipes, L"devtools.out"), GENERIC_READ, true);
    result.control = OpenPipeEnd(Join(pipes, L"control"), GENERIC_WRITE, false);
    result.status = OpenPipeEnd(Join(pipes, L"status"), GENERIC_READ, true);
    if (!result.to_browser || !result.from_browser || !result.control || !result.status ||
        !WriteAll(result.control, "hello\n"))
        return;
    std::string line;
    while (ReadLine(result.status, line)) {
        if (line == "view native")
            result.native_view = true;
        if (line.rfind("browser ", 0) == 0) {
            result.browser_pid = static_cast<DWORD>(atol(line.c_str() + 8));
            result.error = S_OK;
            return;
        }
        if (line == "ended")
            return;
    }
}

// On Windows: the browser inherits its ends of two pipes, and nothing else.
void LaunchDirectly(const std::wstring& browser, const std::wstring& profile,
                    const std::wstring& added, LaunchResult& result) {
    result.error = kBrowserFailed;
    HANDLE browser_in = nullptr, browser_out = nullptr;
    if (!CreateOverlappedPipe(false, result.to_browser, browser_in))
        return;
    if (!CreateOverlappedPipe(true, result.from_browser, browser_out)) {
        CloseHandle(browser_in);
        return;
    }
    std::wstring command = QuoteArgument(browser) + L" " + CommonArguments(profile, added) +
                           L" --remote-debugging-io-pipes=" +
                           std::to_wstring(reinterpret_cast<UINT_PTR>(browser_in)) + L"," +
                           std::to_wstring(reinterpret_cast<UINT_PTR>(browser_out)) +
                           L" --headless --disable-gpu-compositing about:blank";
    HANDLE handles[2] = {browser_in, browser_out};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                            handles, sizeof handles, nullptr, nullptr);
    result.job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(result.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = listed ? attributes : nullptr;
    PROCESS_INFORMATION process{};
    BOOL started =
        listed && CreateProcessW(browser.c_str(), &command[0], nullptr, nullptr, TRUE,
                                 CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                                 nullptr, nullptr, &startup.StartupInfo, &process);
    if (listed)
        DeleteProcThreadAttributeList(attributes);
    CloseHandle(browser_in);
    CloseHandle(browser_out);
    if (!started)
        return;
    AssignProcessToJobObject(result.job, process.hProcess);
    ResumeThread(process.hThread);
    result.browser_pid = process.dwProcessId;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.error = S_OK;
}

void CloseIf(HANDLE& handle) {
    if (handle)
        CloseHandle(handle);
    handle = nullptr;
}

} // namespace

std::wstring FindEngineBrowser(const std::wstring& browser_folder) {
    return FindBrowser(browser_folder, RunningUnderWine());
}

// Chosen here rather than by the helper from the environment it inherits, so that an
// elevated host gets the default view.
const wchar_t* HelperView() {
    return HostVariable(L"QUORVEX_ENGINE_VIEW") == L"screencast" ? L"screencast" : L"auto";
}

LaunchResult LaunchBrowser(const std::wstring& browser_folder, const std::wstring& user_data_folder,
                           const std::wstring& arguments) {
    LaunchResult result;
    const bool wine = RunningUnderWine();
    std::wstring browser = FindBrowser(browser_folder, wine);
    if (browser.empty()) {
        result.error = kBrowserNotFound;
        return result;
    }
    // The profile outlives the process: not in the temporary folder.
    std::wstring data = user_data_folder.empty() ? HostDataFolder() : user_data_folder;
    if (data.empty()) {
        result.error = kBrowserFailed;
        return result;
    }
    std::wstring profile = ClaimProfile(data, result.lock);
    if (profile.empty()) {
        result.error = kBrowserFailed;
        return result;
    }
    PreparePreferences(profile);
    if (wine)
        LaunchThroughHelper(browser, profile, arguments, result);
    else
        LaunchDirectly(browser, profile, arguments, result);
    if (FAILED(result.error))
        EndBrowser(result);
    return result;
}

void EndBrowser(LaunchResult& launch) {
    CloseIf(launch.to_browser);
    CloseIf(launch.from_browser);
    CloseIf(launch.control);
    CloseIf(launch.status);
    if (launch.job) {
        TerminateJobObject(launch.job, 0);
        CloseIf(launch.job);
    }
    CloseIf(launch.lock);
}

} // namespace quorvex_engine
