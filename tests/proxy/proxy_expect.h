// Checks of what the scripted WinINet received.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/proxy/fake_proxy_platform.h"

struct ExpectedOption {
    DWORD id;
    DWORD value;            // flags
    const wchar_t* pointer; // string options: the exact pointer expected, or null for any
    std::wstring text;
};

inline std::vector<ExpectedOption> DirectOptions() {
    return {{INTERNET_PER_CONN_FLAGS, 9, nullptr, L""}};
}

// Every connection got the full three-call sequence: the list (null handle, the
// list record's size, the connection's name, exactly `options`), then the
// change notice and the refresh, both with no buffer.
inline void ExpectFullWrites(const fake::Platform& platform,
                             const std::vector<std::wstring>& connections,
                             const std::vector<ExpectedOption>& options) {
    ASSERT_EQ(platform.calls.size(), 3 * connections.size());
    for (size_t c = 0; c < connections.size(); ++c) {
        SCOPED_TRACE(testing::Message() << "connection " << c);
        const fake::SetCall& write = platform.calls[3 * c];
        EXPECT_EQ(write.option, DWORD(INTERNET_OPTION_PER_CONNECTION_OPTION));
        EXPECT_TRUE(write.nullHandle);
        EXPECT_EQ(write.length, sizeof(INTERNET_PER_CONN_OPTION_LISTW));
        EXPECT_EQ(write.listSize, 32u);
        EXPECT_EQ(write.optionError, 0u);
        EXPECT_EQ(write.lan ? std::wstring(L"<LAN>") : write.connection, connections[c]);
        ASSERT_EQ(write.optionCount, options.size());
        ASSERT_EQ(write.options.size(), options.size());
        for (size_t i = 0; i < options.size(); ++i) {
            EXPECT_EQ(write.options[i].id, options[i].id);
            if (options[i].id == INTERNET_PER_CONN_FLAGS) {
                EXPECT_EQ(write.options[i].value, options[i].value);
            } else {
                EXPECT_EQ(write.options[i].text, options[i].text);
                if (options[i].pointer) {
                    EXPECT_EQ(write.options[i].raw, options[i].pointer);
                }
            }
        }
        for (size_t step = 1; step < 3; ++step) {
            const fake::SetCall& notice = platform.calls[3 * c + step];
            EXPECT_EQ(notice.option, DWORD(step == 1 ? INTERNET_OPTION_PROXY_SETTINGS_CHANGED
                                                     : INTERNET_OPTION_REFRESH));
            EXPECT_TRUE(notice.nullHandle);
            EXPECT_TRUE(notice.nullBuffer);
            EXPECT_EQ(notice.length, 0u);
        }
    }
}
