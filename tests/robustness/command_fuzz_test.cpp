// Random command lines against DispatchCommand, with the proxy platform and
// winbrand.dll replaced by recorders: nothing crashes, nothing real is written,
// and a command runs exactly for an exact command word with its argument count.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/commands.h"
#include "proxy/proxy_platform.h"
#include "tests/proxy/fake_proxy_platform.h"
#include "tests/proxy/proxy_expect.h"

namespace {

using Rng = std::mt19937;

const wchar_t* const ProgramPath = L"C:\\Program Files\\Quorvex\\quorvex.exe";

struct CommandForm {
    const wchar_t* word;
    int count; // with the program path
};
const CommandForm Commands[] = {{L"brand", 2}, {L"off", 2}, {L"pac", 3}, {L"global", 4}};

size_t Pick(Rng& rng, size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}
bool Chance(Rng& rng, int percent) {
    return static_cast<int>(Pick(rng, 100)) < percent;
}

// Characters that trip up splitting, comparison and conversion.
const std::vector<std::wstring> Pieces = {
    L"a",
    L"Z",
    L"0",
    L" ",
    L"\t",
    L"\"",
    L"\\",
    L"\\\"",
    L"'",
    L"%",
    L":",
    L"/",
    L";",
    L"<local>",
    L"*.corp",
    L"\u4e2d",
    L"\u6587",
    L"\u00e9",
    L"\u00a0",
    L"\u3000",
    L"\U0001F600",
    L"\U0001F1E8\U0001F1F3",
    std::wstring(1, wchar_t(0xD800)),
    L"\u0301",
    L"\ufeff",
    L"\x7f",
    L"\x01",
    L"\n",
    L"http://",
    L"off",
    L"pac",
    L"global",
    L"brand",
    L"^&|",
};

std::wstring RandomText(Rng& rng) {
    if (Chance(rng, 10))
        return L"";
    std::wstring text;
    const size_t length = Chance(rng, 3) ? 500 + Pick(rng, 3000) : Pick(rng, 12);
    while (text.size() < length)
        text += Pieces[Pick(rng, Pieces.size())];
    return text;
}

// A command word changed in one way or two; the change may undo itself.
std::wstring Mutate(std::wstring word, Rng& rng) {
    static const std::vector<std::wstring> fronts = {
        L" ", L"\t", L"-", L"/", L"\"", L"x", L"\u4e2d", L"\U0001F600", L"\u00a0"};
    static const std::vector<std::wstring> backs = {
        L" ",          L"  ",     L"\t",     L"s",    L"x",     L"\"", L"\u4e2d\u6587",
        L"\U0001F600", L"\u00a0", L"\u0301", L"\r\n", L"\ufeff"};
    const int changes = 1 + static_cast<int>(Pick(rng, 2));
    for (int i = 0; i < changes; ++i) {
        switch (Pick(rng, 10)) {
        case 0:
            if (!word.empty()) {
                wchar_t& c = word[Pick(rng, word.size())];
                c = iswupper(c) ? towlower(c) : towupper(c);
            }
            break;
        case 1:
            for (wchar_t& c : word)
                c = towupper(c);
            break;
        case 2:
            word = fronts[Pick(rng, fronts.size())] + word;
            break;
        case 3:
            word += backs[Pick(rng, backs.size())];
            break;
        case 4:
            if (!word.empty())
                word.pop_back();
            break;
        case 5:
            if (!word.empty())
                word.erase(0, 1);
            break;
        case 6:
            word += word;
            break;
        case 7: // full-width letters
            for (wchar_t& c : word)
                if (c > 0x20 && c < 0x7f)
                    c = static_cast<wchar_t>(c + 0xFEE0);
            break;
        case 8: // a Cyrillic look-alike
            for (wchar_t& c : word)
                if (c == L'a' || c == L'o')
                    c = c == L'a' ? L'\u0430' : L'\u043e';
            break;
        default:
            word.clear();
        }
    }
    return word;
}

// A random argument list after the program path: the word, then the rest.
std::vector<std::wstring> RandomLine(Rng& rng) {
    std::vector<std::wstring> words;
    int count;
    const CommandForm& form = Commands[Pick(rng, 4)];
    const size_t kind = Pick(rng, 20);
    if (kind < 10)
        words.push_back(form.word);
    else if (kind < 17)
        words.push_back(Mutate(form.word, rng));
    else
        words.push_back(RandomText(rng));
    count = Chance(rng, 50) ? form.count : 1 + static_cast<int>(Pick(rng, 7));
    if (count == 1)
        words.clear();
    while (static_cast<int>(words.size()) < count - 1)
        words.push_back(RandomText(rng));
    return words;
}

// The line as ASCII with escapes, for failure messages.
std::string Shown(const std::vector<std::wstring>& words) {
    std::string text;
    for (const std::wstring& w : words) {
        text += "[";
        for (wchar_t c : w.substr(0, 80)) {
            char escaped[16];
            if (c >= 0x20 && c < 0x7f)
                text += static_cast<char>(c);
            else {
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                text += escaped;
            }
        }
        text += w.size() > 80 ? "...]" : "]";
    }
    return text;
}

// The one command a vector names, by the rule: exact word, exact count.
const CommandForm* Named(int count, wchar_t** arguments) {
    for (const CommandForm& form : Commands)
        if (count == form.count && std::wstring(arguments[1]) == form.word)
            return &form;
    return nullptr;
}

// Loads the counting winbrand.dll before the code under test asks for winbrand.dll.
class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring dll = path;
        dll = dll.substr(0, dll.find_last_of(L'\\')) + L"\\counting-winbrand\\winbrand.dll";
        brand = LoadLibraryW(dll.c_str());
        ASSERT_NE(brand, nullptr) << "counting winbrand.dll missing";
        counted = reinterpret_cast<LONG(WINAPI*)(const wchar_t**)>(
            reinterpret_cast<void (*)()>(GetProcAddress(brand, "CountedBrandCalls")));
        ASSERT_NE(counted, nullptr);
    }
    void TearDown() override {
        if (brand)
            FreeLibrary(brand);
    }

    void Reset() {
        platform = fake::Platform{};
        platform.entries = {L"Office VPN", L"\u5bb6 dial-up"};
    }

    // Runs one vector and checks what happened against the rule.
    void Check(int count, wchar_t** arguments) {
        Reset();
        std::vector<std::wstring> before;
        for (int i = 0; i < count; ++i)
            before.push_back(arguments[i]);
        const LONG brandCalls = counted(nullptr);

        const CommandForm* form = Named(count, arguments);
        const bool ran = DispatchCommand(count, arguments);

        EXPECT_EQ(ran, form != nullptr);
        const std::wstring word = form ? form->word : L"";
        const std::vector<std::wstring> everywhere = {L"<LAN>", L"Office VPN", L"\u5bb6 dial-up"};
        if (word == L"off") {
            ExpectFullWrites(platform, everywhere, DirectOptions());
        } else if (word == L"pac") {
            ExpectFullWrites(platform, everywhere,
                             {{INTERNET_PER_CONN_FLAGS, 5, nullptr, L""},
                              {INTERNET_PER_CONN_AUTOCONFIG_URL, 0, arguments[2], before[2]}});
        } else if (word == L"global") {
            ExpectFullWrites(platform, everywhere,
                             {{INTERNET_PER_CONN_FLAGS, 3, nullptr, L""},
                              {INTERNET_PER_CONN_PROXY_SERVER, 0, arguments[2], before[2]},
                              {INTERNET_PER_CONN_PROXY_BYPASS, 0, arguments[3], before[3]}});
        } else {
            EXPECT_EQ(platform.enumCalls, 0);
            EXPECT_TRUE(platform.calls.empty());
            EXPECT_TRUE(platform.optionArraysAllocated.empty());
        }
        const wchar_t* pattern = nullptr;
        EXPECT_EQ(counted(&pattern), brandCalls + (word == L"brand" ? 1 : 0));
        if (word == L"brand") {
            EXPECT_STREQ(pattern, L"%WINDOWS_LONG%");
        }
        EXPECT_EQ(platform.optionArraysFreed, platform.optionArraysAllocated);
        EXPECT_EQ(platform.phoneBooksFreed, platform.phoneBooksAllocated);
        EXPECT_TRUE(platform.exitCodes.empty());
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(before[i], arguments[i]) << "argument " << i << " was changed";
        ++checked;
        commandsRun += ran;
    }

    fake::Platform platform;
    fake::Installed installed{platform};
    HMODULE brand = nullptr;
    LONG(WINAPI* counted)(const wchar_t**) = nullptr;
    int checked = 0;
    int commandsRun = 0;
};

TEST_F(Dispatch, RandomArgumentVectors) {
    fake::StderrCapture errors;
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        Rng rng(seed);
        for (int line = 0; line < 5000 && !HasFailure(); ++line) {
            const std::vector<std::wstring> words = RandomLine(rng);
            std::vector<std::wstring> storage = {ProgramPath};
            storage.insert(storage.end(), words.begin(), words.end());
            std::vector<wchar_t*> vector;
            for (std::wstring& s : storage)
                vector.push_back(s.data());
            vector.push_back(nullptr); // as CommandLineToArgvW ends it
            SCOPED_TRACE(testing::Message()
                         << "seed " << seed << " line " << line << " " << Shown(words));
            Check(static_cast<int>(storage.size()), vector.data());
        }
    }
    EXPECT_EQ(errors.text(), "");
    EXPECT_EQ(checked, 20000);
    // The generator must reach both sides of the rule often.
    EXPECT_GT(commandsRun, 3000);
    EXPECT_LT(commandsRun, 17000);
}

// The quoting that makes CommandLineToArgvW give back exactly `word`.
std::wstring Quoted(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return word;
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < word.size() && word[i] == L'\\') {
            ++i;
            ++slashes;
        }
        if (i == word.size()) {
            out.append(2 * slashes, L'\\');
            break;
        }
        if (word[i] == L'"')
            out.append(2 * slashes + 1, L'\\');
        else
            out.append(slashes, L'\\');
        out += word[i];
    }
    return out + L"\"";
}

// The same lines as a process gets them: one string, split by the shell.
TEST_F(Dispatch, RandomCommandLineStrings) {
    Rng rng(8);
    fake::StderrCapture errors;
    static const std::vector<std::wstring> blanks = {L" ", L"  ", L"\t", L" \t "};
    for (int line = 0; line < 3000 && !HasFailure(); ++line) {
        const std::vector<std::wstring> words = RandomLine(rng);
        std::wstring commandLine = L"\"" + std::wstring(ProgramPath) + L"\"";
        for (const std::wstring& w : words)
            commandLine += blanks[Pick(rng, blanks.size())] + Quoted(w);
        if (Chance(rng, 30))
            commandLine += blanks[Pick(rng, blanks.size())];
        SCOPED_TRACE(testing::Message() << "line " << line << " " << Shown({commandLine}));

        int count = 0;
        wchar_t** arguments = CommandLineToArgvW(commandLine.c_str(), &count);
        ASSERT_NE(arguments, nullptr);
        ASSERT_EQ(count, static_cast<int>(words.size()) + 1);
        EXPECT_STREQ(arguments[0], ProgramPath);
        for (size_t i = 0; i < words.size(); ++i)
            EXPECT_EQ(arguments[i + 1], words[i]) << "argument " << i + 1;
        Check(count, arguments);
        LocalFree(arguments);
    }
    // Unbalanced quotes, stray backslashes and blanks: whatever the split, the rule holds.
    static const std::vector<std::wstring> tokens = {
        L"off",          L"pac", L"global", L"brand", L"OFF",     L" ",      L"\t",
        L"\"",           L"\\",  L"\\\"",   L"\"\"",  L"x",       L"\u4e2d", L"\U0001F600",
        L"http://a/b c", L"''",  L"\"off",  L"off\"", L"\"pac\"", L"\\\\\"",
    };
    for (int line = 0; line < 3000 && !HasFailure(); ++line) {
        std::wstring commandLine = Chance(rng, 50) ? L"quorvex.exe " : L"\"C:\\q dir\\q.exe\" ";
        for (size_t n = Pick(rng, 10); n > 0; --n)
            commandLine += tokens[Pick(rng, tokens.size())];
        SCOPED_TRACE(testing::Message() << "raw line " << line << " " << Shown({commandLine}));
        int count = 0;
        wchar_t** arguments = CommandLineToArgvW(commandLine.c_str(), &count);
        ASSERT_NE(arguments, nullptr);
        ASSERT_GE(count, 1);
        Check(count, arguments);
        LocalFree(arguments);
    }
    EXPECT_EQ(errors.text(), "");
}

} // namespace
