// DispatchCommand against the scripted proxy platform: which command lines are
// commands, the option lists they build, and what they return.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/commands.h"
#include "proxy/proxy_platform.h"
#include "tests/proxy/child_run.h"
#include "tests/proxy/fake_proxy_platform.h"
#include "tests/proxy/proxy_expect.h"

namespace {

// A mutable argument vector like the one CommandLineToArgvW hands over.
class Arguments {
  public:
    // Takes the words in braces and hands them to the vector constructor, so a test writes only
    // what follows the program path.
    Arguments(std::initializer_list<const wchar_t*> words)
        : Arguments(std::vector<const wchar_t*>(words)) {}
    // Slot 0 is the program path, as in a real argument vector. With pac and a URL the count is 3:
    // the command word sits at index 1 and the URL at index 2.
    explicit Arguments(const std::vector<const wchar_t*>& words) {
        storage_.emplace_back(L"C:\\Program Files\\Quorvex\\quorvex.exe");
        for (const wchar_t* w : words)
            storage_.emplace_back(w);
        // The pointers are taken only once storage_ has stopped growing. Growth can move the
        // strings, and a short string keeps its characters inside the object, so a pointer taken
        // earlier could dangle.
        for (std::wstring& s : storage_)
            pointers_.push_back(s.data());
    }
    int count() const { return static_cast<int>(pointers_.size()); }
    wchar_t** vector() { return pointers_.data(); }
    // The index counts from the program path, so [2] is the first word after the command. The
    // tests hand this address over as the expected option string, beside the expected text.
    wchar_t* operator[](size_t i) { return pointers_[i]; }

  private:
    // pointers_ points into these strings, so a copied object would still point into the original.
    // Pass Arguments by reference, as Dispatch does.
    std::vector<std::wstring> storage_;
    std::vector<wchar_t*> pointers_;
};

class Commands : public ::testing::Test {
  protected:
    void SetUp() override { platform.entries = {L"Office VPN", L"Home dial-up"}; }
    // Runs after each test of the fixture, failing writes and failed allocations included: what
    // was freed must equal what was allocated.
    void TearDown() override {
        EXPECT_EQ(platform.optionArraysFreed, platform.optionArraysAllocated);
        EXPECT_EQ(platform.phoneBooksFreed, platform.phoneBooksAllocated);
    }
    // The capture is in place before the command runs, and its text is read before it goes out of
    // scope. errors is replaced on each call, so it holds only the last command's output.
    bool Dispatch(Arguments& arguments) {
        fake::StderrCapture capture;
        const bool ran = DispatchCommand(arguments.count(), arguments.vector());
        errors = capture.text();
        return ran;
    }

    // The LAN comes first, then the names SetUp puts in platform.entries, in the same order.
    // Change both together.
    const std::vector<std::wstring> everyConnection{L"<LAN>", L"Office VPN", L"Home dial-up"};
    // Must stay declared before installed, which refers to it: members are built in this order and
    // destroyed in reverse.
    fake::Platform platform;
    fake::Installed installed{platform};
    std::string errors;
};

TEST_F(Commands, OffWritesTheDirectListEverywhere) {
    Arguments arguments{L"off"};
    EXPECT_TRUE(Dispatch(arguments));
    ExpectFullWrites(platform, everyConnection, DirectOptions());
    EXPECT_EQ(errors, "");
}

TEST_F(Commands, PacWritesFlags5AndTheUrlFromTheArgumentVector) {
    Arguments arguments{L"pac", L"http://wpad.example/proxy.pac"};
    EXPECT_TRUE(Dispatch(arguments));
    // Flags 5 is direct (1) plus automatic configuration URL (4).
    ExpectFullWrites(
        platform, everyConnection,
        {{INTERNET_PER_CONN_FLAGS, 5, nullptr, L""},
         {INTERNET_PER_CONN_AUTOCONFIG_URL, 0, arguments[2], L"http://wpad.example/proxy.pac"}});
}

TEST_F(Commands, GlobalWritesFlags3ServerAndBypassFromTheArgumentVector) {
    Arguments arguments{L"global", L"10.0.0.1:3128", L"<local>;*.corp"};
    EXPECT_TRUE(Dispatch(arguments));
    // Flags 3 is direct (1) plus proxy server (2).
    ExpectFullWrites(platform, everyConnection,
                     {{INTERNET_PER_CONN_FLAGS, 3, nullptr, L""},
                      {INTERNET_PER_CONN_PROXY_SERVER, 0, arguments[2], L"10.0.0.1:3128"},
                      {INTERNET_PER_CONN_PROXY_BYPASS, 0, arguments[3], L"<local>;*.corp"}});
}

// Strings go out unchecked; an empty argument is an empty value, not a missing one.
TEST_F(Commands, EmptyAndOddStringsAreWrittenAsGiven) {
    {
        Arguments arguments{L"pac", L""};
        EXPECT_TRUE(Dispatch(arguments));
        ExpectFullWrites(platform, everyConnection,
                         {{INTERNET_PER_CONN_FLAGS, 5, nullptr, L""},
                          {INTERNET_PER_CONN_AUTOCONFIG_URL, 0, arguments[2], L""}});
    }
    // Drops the pac writes, so the next check sees only those of global.
    platform.calls.clear();
    {
        Arguments arguments{L"global", L"", L"not a bypass list \u4e2d"};
        EXPECT_TRUE(Dispatch(arguments));
        ExpectFullWrites(
            platform, everyConnection,
            {{INTERNET_PER_CONN_FLAGS, 3, nullptr, L""},
             {INTERNET_PER_CONN_PROXY_SERVER, 0, arguments[2], L""},
             {INTERNET_PER_CONN_PROXY_BYPASS, 0, arguments[3], L"not a bypass list \u4e2d"}});
    }
}

// Anything but an exact command word with its exact argument count is no command,
// and nothing is touched.
TEST_F(Commands, OnlyExactWordsWithTheirArgumentCountAreCommands) {
    // The empty line still passes a count of 1, the program path alone. The others vary one thing
    // at a time from a command: case, a letter too many or too few, spaces, or the number of
    // arguments.
    const std::vector<std::vector<const wchar_t*>> lines = {
        {},
        {L"OFF"},
        {L"Off"},
        {L"offx"},
        {L"of"},
        {L"off "},
        {L" off"},
        {L""},
        {L"off", L"extra"},
        {L"pac"},
        {L"PAC", L"http://x/"},
        {L"pac", L"http://x/", L"extra"},
        {L"global", L"server"},
        {L"global", L"server", L"bypass", L"extra"},
        {L"Global", L"server", L"bypass"},
        {L"brand", L"x"},
        {L"BRAND"},
        {L"brandx"},
    };
    for (const auto& words : lines) {
        // Brackets make blanks and empty words visible in a failure: the trailing space shows as
        // [off ].
        std::wstring shown;
        for (const wchar_t* w : words)
            shown += L"[" + std::wstring(w) + L"]";
        SCOPED_TRACE(testing::Message() << "arguments " << shown);
        Arguments arguments(words);
        EXPECT_FALSE(Dispatch(arguments));
        EXPECT_EQ(errors, "");
        // The platform is not reset between lines, so one line that touches it also fails the
        // lines after it.
        EXPECT_EQ(platform.enumCalls, 0);
        EXPECT_TRUE(platform.calls.empty());
        EXPECT_TRUE(platform.optionArraysAllocated.empty());
    }
}

// The proxy status is not passed on: a command that failed everywhere still ran.
TEST_F(Commands, FailedWritesStillCountAsARunCommand) {
    platform.failAllWrites = true;
    // 536870913 in decimal, as the expected message prints it. Bit 29 marks application-defined
    // codes, so the system has no text for it.
    platform.failCode = 0x20000001;
    Arguments off{L"off"};
    EXPECT_TRUE(Dispatch(off));
    EXPECT_EQ(errors, "Error setting options: 536870913 (null)\n");
    Arguments global{L"global", L"s", L"b"};
    EXPECT_TRUE(Dispatch(global));
    EXPECT_EQ(errors, "Error setting options: 536870913 (null)\n");
}

TEST_F(Commands, OptionArrayAllocationFailureEndsWith4BeforeAnythingIsWritten) {
    platform.failOptionAllocation = true;
    Arguments off{L"off"}, pac{L"pac", L"http://x/"}, global{L"global", L"s", L"b"};
    for (Arguments* arguments : {&off, &pac, &global}) {
        // The scripted exit only records its code and returns, so the codes are cleared for each
        // command and exactly one 4 is expected. What Dispatch returns after such an exit is not
        // checked.
        platform.exitCodes.clear();
        Dispatch(*arguments);
        EXPECT_EQ(platform.exitCodes, std::vector<UINT>{4});
    }
    EXPECT_EQ(platform.enumCalls, 0);
    EXPECT_TRUE(platform.calls.empty());
    EXPECT_EQ(errors, "");
}

} // namespace

namespace {

// pac with the real process exit and an option array that cannot be had.
[[noreturn]] void RunPacWithoutMemory() {
    fake::Platform platform;
    fake::Installed installed{platform};
    platform.failOptionAllocation = true;
    // Only the exit goes back to the default; the failing allocation still comes from the fake.
    ProxySystem.exitProcess = DefaultProxyPlatform().exitProcess;
    Arguments pac{L"pac", L"http://x/"};
    DispatchCommand(pac.count(), pac.vector());
    std::_Exit(0); // not reached with the real exit
}

} // namespace

TEST(CommandsExit, PacWithoutAnOptionArrayExitsWith4) {
    // The test starts itself again as a child. There this call never returns, so only the parent
    // reaches the check. Had the command returned, the child would end with 0 and not 4.
    if (child_run::InChild())
        RunPacWithoutMemory();
    EXPECT_TRUE(child_run::EndedWith(child_run::RunThisTest(), 4));
}
