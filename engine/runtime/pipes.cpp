// Blocking line reads and whole writes on the pipes to the browser and to the window agent.
#include "pipes.h"

namespace quorvex_engine {

bool ReadLine(HANDLE pipe, std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(pipe, &c, 1, &got, nullptr) || got == 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

bool WriteAll(HANDLE pipe, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        DWORD wrote = 0;
        if (!WriteFile(pipe, data.data() + done, static_cast<DWORD>(data.size() - done), &wrote,
                       nullptr) ||
            wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

} // namespace quorvex_engine
