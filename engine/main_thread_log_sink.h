#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/log.h"

namespace quenlow {

// The foundation's log sink of a log that lives on one thread, the one that
// makes this: its lines are written at once, after the lines of other threads
// that wait; the lines of other threads wait, in the order they came, until
// that thread writes them (at its next line, or when it calls
// WriteLinesOfOtherThreads). The writer runs on that thread only. Ending this
// removes the sink, then writes the lines that still wait; a line that comes
// later is the foundation's again, as before any sink.
class MainThreadLogSink {
public:
    using Writer = std::function<void(int level, const std::string& message)>;
    explicit MainThreadLogSink(Writer writer);
    ~MainThreadLogSink();
    MainThreadLogSink(const MainThreadLogSink&) = delete;
    MainThreadLogSink& operator=(const MainThreadLogSink&) = delete;

    // On the making thread: writes the lines of other threads that wait, in
    // order. Nothing on another thread, or while it writes them already (a
    // line that the writer itself logs is written at once).
    void WriteLinesOfOtherThreads();

private:
    void Take(int level, const std::string& message);
    void WriteWaitingLines();

    Writer writer_;
    const std::thread::id thread_;
    std::mutex mutex_;
    std::deque<HeldLogLine> waiting_;
    // Whether waiting_ may hold lines: the making thread looks at it before
    // it takes the lock.
    std::atomic<bool> anyWaiting_{false};
    bool writing_ = false;
};

}  // namespace quenlow
