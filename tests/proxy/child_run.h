// Runs the current test again in a child copy of the test program and reports how
// that child ended, for tests of the real process exit. gtest's death tests keep
// the parent's standard error captured while they wait, so when their machinery
// fails under Wine the run ends without a word; here the child's output goes to a
// file, and every failure to start or wait for it is an ordinary test failure.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace child_run {

constexpr wchar_t RoleVariable[] = L"QUORVEX_TEST_CHILD";

// True in the child copy: the test then does the part that must end the process.
inline bool InChild() {
    wchar_t value[8] = {};
    return GetEnvironmentVariableW(RoleVariable, value, 8) > 0;
}

struct Ended {
    bool started = false;
    bool ended = false;
    DWORD exitCode = 0;
    std::string output; // the child's standard output and error, or why it did not run
};

inline std::string ReadAll(const std::wstring& path) {
    std::string data;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return data;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0)
        data.append(chunk, read);
    CloseHandle(file);
    return data;
}

// Starts this program with only the running test selected and the role variable
// set, and waits up to `waitMs` for it to end.
inline Ended RunThisTest(DWORD waitMs = 60000) {
    Ended ended;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    wchar_t program[MAX_PATH];
    if (!test || GetModuleFileNameW(nullptr, program, MAX_PATH) >= MAX_PATH - 1) {
        ended.output = "the test program's own path is not known";
        return ended;
    }
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=" +
                           std::wstring(filter.begin(), filter.end());

    wchar_t folder[MAX_PATH], outputPath[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    if (!GetTempFileNameW(folder, L"qch", 0, outputPath)) {
        ended.output = "no temporary file: error " + std::to_string(GetLastError());
        return ended;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE output = CreateFileW(outputPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    SetEnvironmentVariableW(RoleVariable, L"1");
    ended.started = output != INVALID_HANDLE_VALUE &&
                    CreateProcessW(program, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &process);
    const DWORD startError = GetLastError();
    SetEnvironmentVariableW(RoleVariable, nullptr);
    if (output != INVALID_HANDLE_VALUE)
        CloseHandle(output);
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    if (!ended.started) {
        ended.output = "the child did not start: error " + std::to_string(startError);
        DeleteFileW(outputPath);
        return ended;
    }
    CloseHandle(process.hThread);
    ended.ended = WaitForSingleObject(process.hProcess, waitMs) == WAIT_OBJECT_0;
    if (!ended.ended) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &ended.exitCode);
    CloseHandle(process.hProcess);
    ended.output = ReadAll(outputPath);
    DeleteFileW(outputPath);
    return ended;
}

// The child ran to its end with `code`; otherwise what happened, with its output.
inline ::testing::AssertionResult EndedWith(const Ended& child, DWORD code) {
    if (!child.started)
        return ::testing::AssertionFailure() << child.output;
    if (!child.ended)
        return ::testing::AssertionFailure() << "still running when waited for; its output:\n"
                                             << child.output;
    if (child.exitCode != code)
        return ::testing::AssertionFailure()
               << "exit code " << child.exitCode << ", not " << code << "; its output:\n"
               << child.output;
    return ::testing::AssertionSuccess();
}

} // namespace child_run
