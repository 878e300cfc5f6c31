// The I/O thread's loop: a write the other end does not take holds up no read, and what a
// writer's owner queued before it closes gets out whole.
#include "io_loop.h"
#include "pipes.h"
#include "thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

using quorvex_engine::CreateOverlappedPipe;
using quorvex_engine::IoLoop;

namespace {

// A loop run on a thread of its own, as the browser's is; `ended` is set once Run returns.
struct LoopThread {
    std::shared_ptr<IoLoop> loop = std::make_shared<IoLoop>();
    HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    void Start() {
        auto loop_ = loop;
        HANDLE ended_ = ended;
        ASSERT_TRUE(quorvex_engine::StartThread([loop_, ended_] {
            loop_->Run();
            SetEvent(ended_);
        })) << "no thread for the loop";
    }
    ~LoopThread() { CloseHandle(ended); }
};

bool WaitFor(HANDLE event, DWORD ms) {
    return WaitForSingleObject(event, ms) == WAIT_OBJECT_0;
}

} // namespace

TEST(IoLoop, AWriteNobodyTakesHoldsUpNoReadAndIsDroppedWithoutAWait) {
    // Our end of `stuck` writes 1 MiB, far more than a pipe holds, and nobody reads the other.
    HANDLE stuck = nullptr, stuck_theirs = nullptr, reports = nullptr, reports_theirs = nullptr;
    ASSERT_TRUE(CreateOverlappedPipe(false, stuck, stuck_theirs));
    ASSERT_TRUE(CreateOverlappedPipe(true, reports, reports_theirs));
    LoopThread thread;
    bool handed_out = false;
    HANDLE writing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE got = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE reports_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool closed_called = false;
    std::string received;
    thread.loop->Write(
        stuck,
        [&](std::string& text) {
            if (handed_out)
                return IoLoop::Next::kIdle;
            handed_out = true;
            text.assign(1 << 20, 'x');
            SetEvent(writing);
            return IoLoop::Next::kWrite;
        },
        [&] { closed_called = true; });
    IoLoop* loop = thread.loop.get();
    thread.loop->Read(
        reports, 512,
        [&](const char* data, size_t size) {
            received.append(data, size);
            if (received == "found 1\nplaced 2\n")
                SetEvent(got);
        },
        [&, loop] {
            // The reports have ended: the stuck pipe goes too, from the loop's own thread.
            loop->Drop(stuck);
            SetEvent(reports_ended);
        });
    thread.Start();
    ASSERT_TRUE(WaitFor(writing, 5000)) << "the writer was never asked for its text";
    Sleep(100); // the write is under way, and stays so
    DWORD wrote = 0;
    for (const char* line : {"found 1\n", "placed 2\n"}) {
        ASSERT_TRUE(
            WriteFile(reports_theirs, line, static_cast<DWORD>(strlen(line)), &wrote, nullptr));
        Sleep(50); // two reads, not one
    }
    EXPECT_TRUE(WaitFor(got, 5000)) << "the reports did not get through while a write waited; "
                                       "received \""
                                    << received << "\"";
    CloseHandle(reports_theirs);
    EXPECT_TRUE(WaitFor(reports_ended, 5000)) << "the end of the reports was not seen";
    EXPECT_TRUE(WaitFor(thread.ended, 5000))
        << "the loop did not end once its pipes were closed (a dropped write still waited)";
    EXPECT_FALSE(closed_called) << "a dropped pipe's owner was called";
    CloseHandle(stuck_theirs);
    for (HANDLE event : {writing, got, reports_ended})
        CloseHandle(event);
}

TEST(IoLoop, WhatWasQueuedBeforeTheCloseGetsOutWholeThenThePipeEnds) {
    HANDLE ours = nullptr, theirs = nullptr;
    ASSERT_TRUE(CreateOverlappedPipe(false, ours, theirs));
    LoopThread thread;
    std::mutex mutex;
    std::vector<std::string> queue;
    bool closing = false;
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread.loop->Write(
        ours,
        [&](std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!queue.empty()) {
                text = std::move(queue.front());
                queue.erase(queue.begin());
                return IoLoop::Next::kWrite;
            }
            return closing ? IoLoop::Next::kClose : IoLoop::Next::kIdle;
        },
        [&] { SetEvent(closed); });
    thread.Start();
    // Queued from another thread, as Send does, each with a wake; the middle one larger than
    // the pipe holds, so that it goes out in parts while nobody reads yet.
    std::string expected;
    for (size_t size : {10, 200000, 30}) {
        std::string text(size, static_cast<char>('a' + expected.size() % 26));
        expected += text;
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(text);
        }
        thread.loop->Wake();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
    }
    thread.loop->Wake();
    std::string read;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(theirs, buffer, sizeof buffer, &got, nullptr) && got > 0)
        read.append(buffer, got);
    EXPECT_EQ(ERROR_BROKEN_PIPE, GetLastError()) << "the pipe did not end as closed";
    EXPECT_EQ(expected.size(), read.size()) << "not everything queued got out";
    EXPECT_TRUE(read == expected) << "what got out is not what was queued, in its order";
    EXPECT_TRUE(WaitFor(closed, 5000)) << "the writer's owner was not told of the close";
    EXPECT_TRUE(WaitFor(thread.ended, 5000)) << "the loop did not end with its last pipe";
    CloseHandle(theirs);
    CloseHandle(closed);
}
