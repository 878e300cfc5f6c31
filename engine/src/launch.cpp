// Finding and starting the browser, and making sure it never outlives its host.
//
// Under Wine the browser is a Unix program. Job objects do not reach Unix processes, so it
// runs under a small bash watchdog whose standard input is a loopback socket whose other end
// only this process holds: when the host ends in any way (even killed), the socket closes and
// the watchdog ends the browser's whole process group. On Windows a kill-on-close job does
// the same.
#include "internal.h"

#include <ws2tcpip.h>

namespace quorvex_engine {

namespace {

using UnixNameFn = char*(CDECL*)(LPCWSTR);
using DosNameFn = WCHAR*(CDECL*)(LPCSTR);

// The lookup runs once, in the static's initialiser, and later calls reuse its answer. Only Wine's
// kernel32 exports this function, so a null result means real Windows; RunningUnderWine relies on
// exactly that.
UnixNameFn UnixNameFunction() {
    static auto fn = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    return fn;
}

DosNameFn DosNameFunction() {
    static auto fn = reinterpret_cast<DosNameFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    return fn;
}

// Gives an empty string both on Windows and for a path Wine cannot map, so callers need only one
// check for failure.
std::string UnixPath(const std::wstring& windows_path) {
    UnixNameFn fn = UnixNameFunction();
    if (!fn)
        return {};
    char* name = fn(windows_path.c_str());
    if (!name)
        return {};
    std::string out = name;
    // Wine allocates the name on the process heap, so it is copied first and then released with
    // HeapFree; free or delete would be the wrong allocator.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

std::wstring DosPath(const std::string& unix_path) {
    DosNameFn fn = DosNameFunction();
    if (!fn)
        return {};
    WCHAR* name = fn(unix_path.c_str());
    if (!name)
        return {};
    std::wstring out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

bool IsFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Env(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, ARRAYSIZE(buffer));
    // On success the count leaves out the terminator. When the buffer is too small the call
    // returns the size needed instead, which the upper bound rejects. Unset, empty and oversized
    // variables therefore all come back as an empty string.
    return n && n < ARRAYSIZE(buffer) ? std::wstring(buffer, n) : std::wstring();
}

std::wstring Join(std::wstring folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    return folder + name;
}

// Under Wine: the Unix path of the browser, or empty. On Windows: its Windows path.
std::wstring FindBrowser(const std::wstring& browser_folder, bool wine) {
    std::wstring chosen = Env(L"QUORVEX_BROWSER");
    if (!chosen.empty()) {
        // A setting that names a missing browser is a missing browser, not a hint.
        if (wine && chosen[0] == L'/')
            return IsFile(DosPath(ToUtf8(chosen))) ? chosen : std::wstring();
        // A Windows path is checked as it stands, then translated under Wine because the program
        // to start is a Unix one. If the translation fails the result is empty, which again counts
        // as no browser.
        if (!IsFile(chosen))
            return {};
        return wine ? ToWide(UnixPath(chosen)) : chosen;
    }
    std::vector<std::wstring> candidates;
    if (!browser_folder.empty()) {
        // The host's own folder goes in ahead of the installed browsers, and the first candidate
        // that exists wins. The last name, without an extension, fits a Unix build.
        for (const wchar_t* name : {L"msedge.exe", L"chrome.exe", L"chromium.exe", L"chromium"})
            candidates.push_back(Join(browser_folder, name));
    }
    if (wine) {
        for (const char* path :
             {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome-stable",
              "/usr/bin/google-chrome", "/usr/bin/microsoft-edge"})
            candidates.push_back(DosPath(path));
    } else {
        for (const wchar_t* base : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
            std::wstring root = Env(base);
            if (root.empty())
                continue;
            candidates.push_back(Join(root, L"Microsoft\\Edge\\Application\\msedge.exe"));
            candidates.push_back(Join(root, L"Google\\Chrome\\Application\\chrome.exe"));
            candidates.push_back(Join(root, L"Chromium\\Application\\chrome.exe"));
        }
    }
    for (const auto& candidate : candidates) {
        // DosPath leaves an empty entry when Wine cannot map a Unix path, so empty candidates are
        // skipped before the file check.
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
    // Starts behind the drive prefix and creates one level at each separator. For C:\a\b it
    // creates C:\a at i = 4 and C:\a\b at i = 6. Results are ignored because a level that already
    // exists also fails; a folder that truly could not be made shows up when ClaimProfile fails to
    // create its lock file.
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
    // A short write counts as a failure, so a truncated watchdog script is never started.
    bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size();
    CloseHandle(file);
    return ok;
}

std::string ReadWholeFile(const std::wstring& path) {
    // Shares everything, because the browser or the watchdog may still have the file open, or be
    // replacing it, while LaunchBrowser polls. A file that does not exist yet reads as empty text.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        text.append(buffer, got);
    CloseHandle(file);
    return text;
}

// Quotes one argument so that the usual Windows command-line parsing gives it back unchanged.
// Backslashes are literal there unless a double quote follows them, which is why they are counted
// and held back until the next character is known.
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
        // Before a quote, each held backslash is doubled and one more escapes the quote itself:
        // one backslash and a quote become three backslashes and a quote. Before another character
        // they are written as they were.
        if (c == L'"')
            out.append(slashes * 2 + 1, L'\\');
        else
            out.append(slashes, L'\\');
        slashes = 0;
        out += c;
    }
    // Trailing backslashes stand before the closing quote, so they are doubled too; a folder
    // ending in one backslash would otherwise escape that quote and swallow the next argument.
    out.append(slashes * 2, L'\\');
    out += L'"';
    return out;
}

// Watchdog run by bash. $1: profile folder; the rest: the browser and its arguments.
// Standard input is the host's lifeline socket: a byte on it, or its closing, ends the
// browser's process group. The browser runs as its own session so the group is exactly it
// and its children.
const char kWatchdog[] = R"sh(dir=$1; shift
if [ "$(id -u)" = 0 ]; then set -- "$@" --no-sandbox; fi
exec 3<&0 </dev/null >"$dir/browser.log" 2>&1
setsid "$@" 3<&- &
b=$!
echo "$b" >"$dir/browser.pid.tmp" && mv -f "$dir/browser.pid.tmp" "$dir/browser.pid"
# Wine hands the socket over non-blocking: read with a time-out, which waits for it to be
# readable first; a byte or the end of the stream ends the loop.
( while :; do read -r -t 5 -n 1 -u 3 _; [ $? -gt 128 ] || exit 0; done ) &
h=$!
exec 3<&-
wait -n "$b" "$h"
kill -TERM -- "-$b" 2>/dev/null
for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30; do
  kill -0 -- "-$b" 2>/dev/null || break
  sleep 0.1
done
kill -KILL -- "-$b" 2>/dev/null
kill "$h" 2>/dev/null
wait
echo ended >"$dir/browser.exit"
)sh";

// Shared by both platforms. Port 0 lets the browser pick a free port, which it then writes to
// DevToolsActivePort in the profile folder, where LaunchBrowser waits for it.
const wchar_t* const kBrowserArguments[] = {
    L"--headless",
    L"--remote-debugging-port=0",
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
    L"--force-device-scale-factor=1",
    L"--disable-features=Translate,MediaRouter,OptimizationHints",
};

// Builds a connected pair from a temporary loopback listener, since Winsock has no socketpair. On
// success the caller owns both sockets; on failure both are closed and set to INVALID_SOCKET.
bool MakeSocketPair(SOCKET& ours, SOCKET& theirs) {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
    ours = theirs = INVALID_SOCKET;
    // With no flags, WSASocketW makes a socket without the overlapped attribute, which socket()
    // would set. The child's end has to work as a plain standard input handle.
    SOCKET listener = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    if (listener == INVALID_SOCKET)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The address has port 0, so bind picks a free one, and getsockname writes that port back into
    // the same structure for the connect below.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(listener);
        return false;
    }
    theirs = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    // One thread can do both halves: the listener's backlog completes the connection, so connect
    // returns before accept is called.
    if (theirs != INVALID_SOCKET &&
        connect(theirs, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        ours = accept(listener, nullptr, nullptr);
    closesocket(listener);
    // This one test covers a failed second socket, a failed connect and a failed accept, as each
    // leaves our end unset.
    if (ours == INVALID_SOCKET) {
        if (theirs != INVALID_SOCKET)
            closesocket(theirs);
        theirs = INVALID_SOCKET;
        return false;
    }
    // Only the child's end may be inherited. If a child also held a copy of ours, the connection
    // would stay open after the host died and the watchdog would never see it close.
    SetHandleInformation(reinterpret_cast<HANDLE>(ours), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(reinterpret_cast<HANDLE>(theirs), HANDLE_FLAG_INHERIT,
                         HANDLE_FLAG_INHERIT);
    return true;
}

// A profile folder no other running host uses: <user data>\QuorvexEngine, or -2, -3, ...
// when that one is taken. The lock file is held open, unshared, for the browser's life.
std::wstring ClaimProfile(const std::wstring& user_data_folder, HANDLE& lock) {
    // Sixteen names are tried, from the plain one to the one ending in -16. Any failure to open
    // the lock counts as taken and moves on to the next.
    for (int n = 1; n <= 16; ++n) {
        std::wstring folder = Join(user_data_folder, L"QuorvexEngine");
        if (n > 1)
            folder += L"-" + std::to_wstring(n);
        MakeFolders(folder);
        // Share mode 0 makes a second open fail while this handle lives. The system closes the
        // handle even when the host is killed, and delete-on-close then removes the file, so a
        // crash does not leave the profile claimed.
        lock =
            CreateFileW(Join(folder, L"engine.lock").c_str(), GENERIC_WRITE, 0, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (lock != INVALID_HANDLE_VALUE)
            return folder;
    }
    // Null rather than INVALID_HANDLE_VALUE, because EndBrowser tests the lock against null.
    lock = nullptr;
    return {};
}

} // namespace

bool RunningUnderWine() {
    return UnixNameFunction() != nullptr;
}

std::wstring FindEngineBrowser(const std::wstring& browser_folder) {
    return FindBrowser(browser_folder, RunningUnderWine());
}

// Blocks until DevTools answers or the wait runs out, which can take a minute, so it belongs on a
// worker thread. A failed result may already hold the lock, the socket or the job; EndBrowser
// releases whichever are set.
LaunchResult LaunchBrowser(const std::wstring& browser_folder,
                           const std::wstring& user_data_folder) {
    LaunchResult result;
    const bool wine = RunningUnderWine();
    std::wstring browser = FindBrowser(browser_folder, wine);
    if (browser.empty()) {
        result.error = kBrowserNotFound;
        return result;
    }
    std::wstring data = user_data_folder;
    // Without a user data folder the profile goes into the temporary folder, or the current one if
    // that cannot be read.
    if (data.empty()) {
        wchar_t temp[MAX_PATH + 1];
        DWORD n = GetTempPathW(ARRAYSIZE(temp), temp);
        data = n && n < ARRAYSIZE(temp) ? std::wstring(temp, n) : L".";
    }
    std::wstring profile = ClaimProfile(data, result.lock);
    if (profile.empty()) {
        result.error = kBrowserFailed;
        return result;
    }
    const std::wstring port_file = Join(profile, L"DevToolsActivePort");
    const std::wstring exit_file = Join(profile, L"browser.exit");
    const std::wstring pid_file = Join(profile, L"browser.pid");
    // Files from an earlier run must go before the browser starts: an old port file would be taken
    // for the new endpoint, and an old exit file would end the wait at once. This is only right
    // after the claim, when no other host uses the folder.
    DeleteFileW(port_file.c_str());
    DeleteFileW(exit_file.c_str());
    DeleteFileW(pid_file.c_str());

    std::wstring profile_arg = wine ? ToWide(UnixPath(profile)) : profile;
    std::wstring command;
    if (wine) {
        std::wstring script = Join(profile, L"watchdog.sh");
        std::wstring bash = DosPath("/bin/bash");
        if (profile_arg.empty() || bash.empty() || !WriteWholeFile(script, kWatchdog)) {
            result.error = kBrowserFailed;
            return result;
        }
        // The order matches the script: the profile is $1, and after its shift the rest is run as
        // the browser's command line.
        command = L"/bin/bash " + QuoteArgument(ToWide(UnixPath(script))) + L" " +
                  QuoteArgument(profile_arg) + L" " + QuoteArgument(browser);
        command += L" " + QuoteArgument(L"--user-data-dir=" + profile_arg);
        for (const wchar_t* argument : kBrowserArguments)
            command += L" " + QuoteArgument(argument);
        command += L" about:blank";

        SOCKET theirs = INVALID_SOCKET;
        if (!MakeSocketPair(result.lifeline, theirs)) {
            result.error = kBrowserFailed;
            return result;
        }
        // The log handle must be inheritable to serve as the child's output.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE log = CreateFileW(Join(profile, L"watchdog.log").c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = reinterpret_cast<HANDLE>(theirs);
        startup.hStdOutput = log;
        startup.hStdError = log;
        PROCESS_INFORMATION process{};
        // Detached: otherwise, from a program without a console, Wine gives the Unix child a
        // console of its own and /dev/null in place of our handles.
        BOOL started = CreateProcessW(bash.c_str(), &command[0], nullptr, nullptr, TRUE,
                                      DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
        // The watchdog has its own inherited copy by now, so the host keeps only its end of the
        // pair.
        closesocket(theirs);
        if (log != INVALID_HANDLE_VALUE)
            CloseHandle(log);
        // The structure was zeroed, so these handles are null if the process did not start. They
        // are not needed afterwards: the lifeline controls the watchdog, and the browser's process
        // id comes from its pid file.
        if (process.hThread)
            CloseHandle(process.hThread);
        if (process.hProcess)
            CloseHandle(process.hProcess);
        if (!started) {
            result.error = kBrowserFailed;
            return result;
        }
    } else {
        command = QuoteArgument(browser) + L" " + QuoteArgument(L"--user-data-dir=" + profile_arg);
        for (const wchar_t* argument : kBrowserArguments)
            command += L" " + QuoteArgument(argument);
        command += L" about:blank";
        result.job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // Closing the last handle to the job, which also happens when the host dies, ends every
        // process in it.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(result.job, JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // Started suspended so that it joins the job before it runs any code; children it starts
        // later then belong to the job as well. The command is passed as a writable buffer because
        // CreateProcessW may modify it.
        if (!CreateProcessW(browser.c_str(), &command[0], nullptr, nullptr, FALSE,
                            CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &process)) {
            result.error = kBrowserFailed;
            return result;
        }
        AssignProcessToJobObject(result.job, process.hProcess);
        ResumeThread(process.hThread);
        result.browser_pid = process.dwProcessId;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    // The browser writes its chosen port and endpoint path once DevTools listens.
    for (int waited = 0; waited < 60000; waited += 25) {
        std::string text = ReadWholeFile(port_file);
        size_t newline = text.find('\n');
        // The file can be seen half written, so text is required after the first newline. For
        // example, 9222, a newline and /devtools/browser/x give port 9222 and that path.
        if (newline != std::string::npos && text.size() > newline + 1) {
            result.port = atoi(text.substr(0, newline).c_str());
            result.path = text.substr(newline + 1);
            while (!result.path.empty() &&
                   (result.path.back() == '\n' || result.path.back() == '\r'))
                result.path.pop_back();
            if (result.port > 0 && !result.path.empty())
                break;
            // Clears a port that came without a usable path, so that giving up later is not
            // reported as success.
            result.port = 0;
        }
        // The watchdog writes this file once the browser has ended, so a failed start need not
        // wait out the minute. The port file is looked at first.
        if (IsFile(exit_file))
            break;
        Sleep(25);
    }
    // The watchdog renames the pid file into place, so it is never read half written. This is a
    // Unix process id; a missing file gives 0.
    if (wine)
        result.browser_pid = static_cast<DWORD>(atol(ReadWholeFile(pid_file).c_str()));
    result.error = result.port > 0 ? S_OK : kBrowserFailed;
    return result;
}

// Accepts a partly filled result, and clears each member it releases, so a second call does
// nothing.
void EndBrowser(LaunchResult& launch) {
    if (launch.lifeline != INVALID_SOCKET) {
        char quit = 'q';
        // Any byte ends the watchdog's read loop, and so does the close that follows; the watchdog
        // then ends the browser's process group.
        send(launch.lifeline, &quit, 1, 0);
        closesocket(launch.lifeline);
        launch.lifeline = INVALID_SOCKET;
    }
    if (launch.job) {
        TerminateJobObject(launch.job, 0);
        CloseHandle(launch.job);
        launch.job = nullptr;
    }
    if (launch.lock) {
        // Closing the handle deletes the lock file and frees the profile name for another host.
        CloseHandle(launch.lock);
        launch.lock = nullptr;
    }
}

} // namespace quorvex_engine
