// launch: runs one Windows program for a test and records what a shell would
// see of it. Usage: launch RESULTDIR [COMMANDLINE...]
// The child's command line is taken byte for byte from the environment
// variable QUORVEX_LAUNCH_COMMAND_LINE when it is set (Wine re-quotes the
// arguments it passes on, so that is the only way to hand over a line exactly),
// otherwise from the rest of launch's own command line. RESULTDIR receives: pid (when started),
// stdout, stderr, and exitcode (the full 32-bit code, in decimal, once it has ended).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Skips one command-line token as CommandLineToArgvW reads the program name.
const wchar_t* SkipToken(const wchar_t* p) {
    while (*p == L' ' || *p == L'\t')
        ++p;
    bool quoted = false;
    while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
        if (*p == L'"')
            quoted = !quoted;
        ++p;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return p;
}

HANDLE OpenOutput(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void WriteText(const std::wstring& path, const char* text) {
    FILE* file = _wfopen((path + L".tmp").c_str(), L"wb");
    if (!file)
        return;
    fputs(text, file);
    fclose(file);
    MoveFileExW((path + L".tmp").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fputs("usage: launch RESULTDIR [COMMANDLINE...]\n", stderr);
        return 2;
    }
    std::wstring dir = argv[1];
    std::wstring commandLine = SkipToken(SkipToken(GetCommandLineW()));
    const wchar_t* variable = L"QUORVEX_LAUNCH_COMMAND_LINE";
    if (DWORD size = GetEnvironmentVariableW(variable, nullptr, 0)) {
        commandLine.resize(size);
        commandLine.resize(GetEnvironmentVariableW(variable, commandLine.data(), size));
        SetEnvironmentVariableW(variable, nullptr);
    }

    HANDLE out = OpenOutput(dir + L"\\stdout");
    HANDLE err = OpenOutput(dir + L"\\stderr");
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        fprintf(stderr, "launch: CreateProcess failed: %lu\n", GetLastError());
        return 3;
    }
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(in);
    char text[32];
    snprintf(text, sizeof text, "%lu", process.dwProcessId);
    WriteText(dir + L"\\pid", text);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    snprintf(text, sizeof text, "%lu", code);
    WriteText(dir + L"\\exitcode", text);
    return 0;
}
