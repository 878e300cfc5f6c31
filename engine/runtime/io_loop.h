// IoLoop: the overlapped reads and writes of one browser's pipes, served by one thread.
#pragma once

#include <windows.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

namespace quorvex_engine {

// The pipes to one browser (DevTools both ways, the window agent's reports) in one wait,
// each read as data comes and each written from its owner's queue, so that a browser that
// stops reading holds up neither another pipe nor the UI thread. Under Wine every thread
// keeps about a megabyte of stack, so one thread serves them all for the browser's life.
// Pipes are added, dropped and closed on the serving thread only (before Run or from its
// callbacks), and only it touches their handles; Wake is for any thread.
class IoLoop {
  public:
    // What a writer's owner hands out next.
    enum class Next { kWrite, kIdle, kClose };
    using Data = std::function<void(const char* data, size_t size)>;
    using Pull = std::function<Next(std::string& text)>;

    IoLoop();
    ~IoLoop();
    IoLoop(const IoLoop&) = delete;
    IoLoop& operator=(const IoLoop&) = delete;
    // Reads `pipe` (opened for overlapped I/O) `chunk` bytes at a time until its end or an
    // error; then closes it and calls `ended`.
    void Read(HANDLE pipe, size_t chunk, Data data, std::function<void()> ended);
    // Writes what `pull` hands out, each text whole before the next is asked for; on kClose
    // or a failed write, closes the pipe and calls `closed`. `pull` is asked again after
    // every Wake.
    void Write(HANDLE pipe, Pull pull, std::function<void()> closed);
    // Closes `pipe` now, a write under way or not, and calls nothing.
    void Drop(HANDLE pipe);
    // Any thread: a writer's owner has more to hand out, or wants its pipe closed.
    void Wake();
    // Serves the pipes until none is left open.
    void Run();

  private:
    struct End;
    void Begin(End& end);
    void Complete(End& end);
    void Close(End& end, bool notify);
    HANDLE wake_;
    std::list<std::unique_ptr<End>> ends_;
};

} // namespace quorvex_engine
