// The proxy operations against a scripted RAS/WinINet: the walk over the
// connections, its error lines and statuses, and the buffers it owns.
#include <gtest/gtest.h>

#include "proxy/proxy_platform.h"
#include "proxy/proxy_settings.h"
#include "tests/proxy/child_run.h"
#include "tests/proxy/fake_proxy_platform.h"
#include "tests/proxy/proxy_expect.h"

namespace {

constexpr DWORD CodeWithoutText = 0x20001234; // customer code: no system text
constexpr DWORD Stages[] = {INTERNET_OPTION_PER_CONNECTION_OPTION,
                            INTERNET_OPTION_PROXY_SETTINGS_CHANGED, INTERNET_OPTION_REFRESH};

class ProxyWalk : public ::testing::Test {
  protected:
    void TearDown() override {
        // The phone-book buffer is released on every path that allocated it.
        EXPECT_EQ(platform.phoneBooksFreed, platform.phoneBooksAllocated);
        EXPECT_EQ(platform.optionArraysFreed, platform.optionArraysAllocated);
    }

    // Runs the direct setting and keeps the status and standard error.
    void RunDirect() {
        fake::StderrCapture capture;
        status = SetProxyDirect();
        errors = capture.text();
    }

    fake::Platform platform;
    fake::Installed installed{platform};
    DWORD status = 99;
    std::string errors;
};

TEST_F(ProxyWalk, EmptyPhoneBookWritesTheLanConnectionAlone) {
    RunDirect();
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(errors, "");
    ExpectFullWrites(platform, {L"<LAN>"}, DirectOptions());
    EXPECT_TRUE(platform.phoneBooksAllocated.empty());
}

TEST_F(ProxyWalk, EveryEntryIsWrittenAfterTheLanConnectionInEnumerationOrder) {
    platform.entries = {L"Office VPN", L"Dial-up \u00e9", L"Third"};
    RunDirect();
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(errors, "");
    ExpectFullWrites(platform, {L"<LAN>", L"Office VPN", L"Dial-up \u00e9", L"Third"},
                     DirectOptions());
    // One heap block of exactly the reported size, every record marked 1048 bytes.
    EXPECT_EQ(platform.phoneBookBytes, 3 * 1048u);
    EXPECT_EQ(platform.recordSizesSeen, (std::vector<DWORD>{1048, 1048, 1048}));
    EXPECT_EQ(platform.enumCalls, 2);
}

TEST_F(ProxyWalk, FailureOnTheSecondOfThreeEntriesStopsTheWalk) {
    platform.entries = {L"One", L"Two", L"Three"};
    platform.failConnection = 2; // LAN, One, Two
    platform.failOption = INTERNET_OPTION_PER_CONNECTION_OPTION;
    platform.failCode = ERROR_ACCESS_DENIED;
    RunDirect();
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(errors, "Error setting options: 5 " + fake::SystemText(5) + "\n");
    // LAN and One complete; Two got the failed write only; Three untouched.
    EXPECT_EQ(platform.writtenConnections(), (std::vector<std::wstring>{L"<LAN>", L"One", L"Two"}));
    ASSERT_EQ(platform.calls.size(), 7u);
    EXPECT_EQ(platform.calls.back().option, DWORD(INTERNET_OPTION_PER_CONNECTION_OPTION));
}

// Each of the three steps fails on its own: one line naming the stage, later
// steps and later connections not tried, status 3.
TEST_F(ProxyWalk, EachFailingStageIsNamedAndEndsTheOperation) {
    const char* names[] = {"setting options", "propagating changes", "refreshing"};
    for (int stage = 0; stage < 3; ++stage) {
        SCOPED_TRACE(names[stage]);
        platform = fake::Platform{};
        platform.entries = {L"Entry"};
        platform.failConnection = 0;
        platform.failOption = Stages[stage];
        platform.failCode = CodeWithoutText;
        RunDirect();
        EXPECT_EQ(status, 3u);
        EXPECT_EQ(errors, std::string("Error ") + names[stage] + ": 536875572 (null)\n");
        ASSERT_EQ(platform.calls.size(), size_t(stage + 1));
        for (int i = 0; i <= stage; ++i)
            EXPECT_EQ(platform.calls[i].option, Stages[i]);
        EXPECT_EQ(platform.writtenConnections(), std::vector<std::wstring>{L"<LAN>"});
        EXPECT_EQ(platform.phoneBooksFreed, platform.phoneBooksAllocated);
    }
}

TEST_F(ProxyWalk, SystemTextKeepsItsOwnLineEnd) {
    platform.failConnection = 0;
    platform.failOption = INTERNET_OPTION_REFRESH;
    platform.failCode = ERROR_ACCESS_DENIED;
    RunDirect();
    const std::string text = fake::SystemText(ERROR_ACCESS_DENIED);
    ASSERT_NE(text, "(null)");
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(errors, "Error refreshing: 5 " + text + "\n");
}

TEST_F(ProxyWalk, EnumerationFailingWithoutEntriesStillWritesTheLanConnection) {
    platform.overrideFirst = true;
    platform.firstResult = ERROR_CANNOT_OPEN_PHONEBOOK;
    platform.firstEntryCount = 0;
    platform.entries = {L"Never seen"};
    RunDirect();
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(errors, "");
    ExpectFullWrites(platform, {L"<LAN>"}, DirectOptions());
    EXPECT_EQ(platform.enumCalls, 1);
}

TEST_F(ProxyWalk, EntriesWithoutABufferSizeWriteNothing) {
    platform.overrideFirst = true;
    platform.firstResult = ERROR_CANNOT_OPEN_PHONEBOOK;
    platform.firstEntryCount = 2;
    RunDirect();
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(errors, "Error acquire buffer size\n");
    EXPECT_TRUE(platform.calls.empty());
    EXPECT_TRUE(platform.phoneBooksAllocated.empty());
}

TEST_F(ProxyWalk, PhoneBookGrowingBetweenTheCallsWritesNothing) {
    platform.entries = {L"One", L"Two"};
    platform.growBeforeSecondCall = 1;
    RunDirect();
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(errors, "Error RasEnumEntries: 603\n");
    EXPECT_TRUE(platform.calls.empty()); // not even the LAN connection
    EXPECT_EQ(platform.phoneBooksAllocated.size(), 1u);
}

TEST_F(ProxyWalk, PhoneBookBufferAllocationFailureGivesStatus4) {
    platform.entries = {L"One"};
    platform.failPhoneBookAllocation = true;
    RunDirect();
    EXPECT_EQ(status, 4u);
    EXPECT_EQ(errors, "Error HeapAlloc\n");
    EXPECT_EQ(platform.phoneBookBytes, 1048u);
    EXPECT_TRUE(platform.calls.empty());
    EXPECT_TRUE(platform.exitCodes.empty()); // status 4 here, the process goes on
}

TEST_F(ProxyWalk, OptionArrayAllocationFailureEndsTheProcessWithCode4) {
    platform.entries = {L"One"};
    platform.failOptionAllocation = true;
    RunDirect();
    EXPECT_EQ(platform.exitCodes, std::vector<UINT>{4});
    EXPECT_EQ(platform.enumCalls, 0);
    EXPECT_TRUE(platform.calls.empty());
    EXPECT_EQ(errors, "");
}

// ApplyProxyOptions on its own: the connection name lands in the caller's list.
TEST_F(ProxyWalk, ApplyProxyOptionsWritesTheNamedConnection) {
    INTERNET_PER_CONN_OPTIONW option = {};
    option.dwOption = INTERNET_PER_CONN_FLAGS;
    option.Value.dwValue = PROXY_TYPE_DIRECT;
    INTERNET_PER_CONN_OPTION_LISTW list = {sizeof(list), nullptr, 1, 0, &option};
    wchar_t name[] = L"Named";
    EXPECT_EQ(ApplyProxyOptions(&list, name), 0u);
    EXPECT_EQ(list.pszConnection, name);
    EXPECT_EQ(platform.writtenConnections(), std::vector<std::wstring>{L"Named"});
    EXPECT_EQ(platform.enumCalls, 0);
}

} // namespace

// With the real exit, a failed option array really ends the process with 4.
TEST(ProxyWalkExit, OptionArrayAllocationFailureExitsWith4) {
    if (child_run::InChild()) {
        fake::Platform platform;
        fake::Installed installed{platform};
        platform.failOptionAllocation = true;
        ProxySystem.exitProcess = DefaultProxyPlatform().exitProcess;
        SetProxyDirect();
        std::_Exit(0); // not reached with the real exit
    }
    EXPECT_TRUE(child_run::EndedWith(child_run::RunThisTest(), 4));
}
