// Letting go of a late-loaded library: a call after the unload loads it again and
// answers as before, however often it is let go.
#include <windows.h>
#include <ras.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include "app/late_load.h"

namespace {

// A WinINet call with a fixed answer on every Windows and under Wine.
BOOL QueryConnectedState(DWORD* state) {
    DWORD size = sizeof(*state);
    return InternetQueryOptionW(nullptr, INTERNET_OPTION_CONNECTED_STATE, state, &size);
}

TEST(LateLoad, NothingToUnloadBeforeTheFirstCall) {
    EXPECT_FALSE(UnloadLateLibrary("version.dll"));
    EXPECT_FALSE(UnloadLateLibrary("nosuch.dll"));
}

TEST(LateLoad, ACallAfterAnUnloadLoadsTheLibraryAgain) {
    DWORD first = 0;
    const BOOL answered = QueryConnectedState(&first);
    ASSERT_NE(GetModuleHandleW(L"wininet.dll"), nullptr) << "the first call loaded no WinINet";
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(UnloadLateLibrary("wininet.dll")) << "round " << round;
        EXPECT_EQ(GetModuleHandleW(L"wininet.dll"), nullptr)
            << "WinINet still loaded after its unload, round " << round;
        EXPECT_FALSE(UnloadLateLibrary("wininet.dll")) << "unloaded twice, round " << round;
        DWORD state = 0;
        EXPECT_EQ(QueryConnectedState(&state), answered) << "round " << round;
        EXPECT_EQ(state, first) << "round " << round;
        EXPECT_NE(GetModuleHandleW(L"wininet.dll"), nullptr) << "round " << round;
    }
}

TEST(LateLoad, RasAnswersTheSameAfterAnUnload) {
    DWORD size = 0, entries = 0;
    const DWORD first = RasEnumEntriesW(nullptr, nullptr, nullptr, &size, &entries);
    ASSERT_TRUE(UnloadLateLibrary("rasapi32.dll"));
    DWORD size_again = 0, entries_again = 0;
    EXPECT_EQ(RasEnumEntriesW(nullptr, nullptr, nullptr, &size_again, &entries_again), first);
    EXPECT_EQ(entries_again, entries);
}

} // namespace
