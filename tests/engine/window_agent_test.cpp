// The window agent's finds once its helper can no longer answer: each gets "no window", so
// that a page being made fails instead of waiting forever.
#include "support.h"
#include "thread.h"
#include "window_agent.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using quorvex_engine::UiQueue;
using quorvex_engine::WindowAgent;
using quorvex_engine::XWindow;

// The helper's two pipes, its ends held here; the reports' end is overlapped, as the I/O
// thread reads it.
struct HelperPipes {
    HANDLE control_read = nullptr, control_write = nullptr;
    HANDLE status_read = nullptr, status_write = nullptr;
    HelperPipes() {
        EXPECT_TRUE(CreatePipe(&control_read, &control_write, nullptr, 0));
        EXPECT_TRUE(quorvex_engine::CreateOverlappedPipe(true, status_read, status_write));
    }
    ~HelperPipes() {
        for (HANDLE handle : {control_read, status_write})
            if (handle)
                CloseHandle(handle);
    }
};

// The agent with its reports read on an I/O thread of its own, as the browser's are.
std::shared_ptr<WindowAgent> StartAgent(HelperPipes& pipes) {
    auto agent = std::make_shared<WindowAgent>(UiQueue::ForCurrentThread(), pipes.control_write,
                                               pipes.status_read);
    auto loop = std::make_shared<quorvex_engine::IoLoop>();
    agent->Start(*loop);
    EXPECT_TRUE(quorvex_engine::StartThread([loop] { loop->Run(); }));
    return agent;
}

// A find's answer, once it comes.
struct Answer {
    bool answered = false;
    XWindow window = 1;
};
std::shared_ptr<Answer> StartFind(WindowAgent& agent, int width) {
    auto answer = std::make_shared<Answer>();
    agent.Find(width, 300, [answer](XWindow window) {
        answer->answered = true;
        answer->window = window;
    });
    return answer;
}

// Pumps the queue until the find is answered (10 s at most); it must get no window.
::testing::AssertionResult AnsweredWithNoWindow(const std::shared_ptr<Answer>& answer) {
    if (!PumpUntil([&] { return answer->answered; }, 10000))
        return ::testing::AssertionFailure() << "never answered";
    if (answer->window != 0)
        return ::testing::AssertionFailure() << "answered with window " << answer->window;
    return ::testing::AssertionSuccess();
}

TEST(WindowAgent, FindsAfterTheHelperEndedGetNoWindow) {
    HelperPipes pipes;
    auto agent = StartAgent(pipes);
    // The helper has ended: its reports end at once.
    CloseHandle(pipes.status_write);
    pipes.status_write = nullptr;
    auto first = StartFind(*agent, 500);
    ASSERT_TRUE(AnsweredWithNoWindow(first)) << "the find that met the helper's end";
    // The reports have ended with the helper; a later find must not wait for it.
    auto later = StartFind(*agent, 540);
    EXPECT_TRUE(AnsweredWithNoWindow(later)) << "a find made after the helper had ended";
}

TEST(WindowAgent, ClosingAnswersTheFindsOfASilentHelper) {
    HelperPipes pipes;
    auto agent = StartAgent(pipes);
    // A helper that is still there but says nothing (the browser it watched was killed).
    auto waiting = StartFind(*agent, 580);
    PumpFor(300);
    ASSERT_FALSE(waiting->answered) << "a silent helper's find was answered";
    agent->Close();
    ASSERT_TRUE(AnsweredWithNoWindow(waiting)) << "a find still waiting when the agent was closed";
    auto after = StartFind(*agent, 620);
    EXPECT_TRUE(AnsweredWithNoWindow(after)) << "a find made after the agent was closed";
    // The I/O thread ends with the helper's reports.
    CloseHandle(pipes.status_write);
    pipes.status_write = nullptr;
    PumpFor(200);
}

} // namespace
