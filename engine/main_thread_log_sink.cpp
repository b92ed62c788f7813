#include "engine/main_thread_log_sink.h"

#include <utility>

namespace quenlow {

MainThreadLogSink::MainThreadLogSink(Writer writer)
    : writer_(std::move(writer)), thread_(std::this_thread::get_id()) {
    SetFoundationLogSink([this](int level, const std::string& message) { Take(level, message); });
}

MainThreadLogSink::~MainThreadLogSink() {
    // Once the sink is replaced no other thread is in it.
    SetFoundationLogSink(nullptr);
    if (!writing_) WriteWaitingLines();
}

void MainThreadLogSink::Take(int level, const std::string& message) {
    if (std::this_thread::get_id() == thread_) {
        WriteLinesOfOtherThreads();
        writer_(level, message);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(HeldLogLine{level, message});
    anyWaiting_.store(true, std::memory_order_release);
}

void MainThreadLogSink::WriteLinesOfOtherThreads() {
    if (!anyWaiting_.load(std::memory_order_acquire) || writing_ || std::this_thread::get_id() != thread_) return;
    WriteWaitingLines();
}

void MainThreadLogSink::WriteWaitingLines() {
    // The lines that wait now; those that come meanwhile wait for the next
    // time, so that a thread that writes without pause never holds this one.
    std::deque<HeldLogLine> lines;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines.swap(waiting_);
        anyWaiting_.store(false, std::memory_order_relaxed);
    }
    struct Writing {
        explicit Writing(bool& flag) : flag_(flag) { flag_ = true; }
        ~Writing() { flag_ = false; }
        bool& flag_;
    } writing(writing_);
    for (const HeldLogLine& line : lines) writer_(line.level, line.message);
}

}  // namespace quenlow
