#include "platform/log.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quenlow {

namespace {

// A sink as installed, with its calls under way (on every thread).
struct InstalledSink {
    explicit InstalledSink(LogSink f) : sink(std::move(f)) {}
    LogSink sink;
    std::size_t calls = 0;
};

// The sink and, once a program asked for it (an empty name: not), what waits
// for the program's log. One mutex guards both; no sink is called with it held.
struct LogState {
    std::mutex mutex;
    std::condition_variable callEnded;
    std::shared_ptr<InstalledSink> sink;
    std::string program;
    std::vector<HeldLogLine> lines;
    // The lines past the bound, by level.
    std::map<int, std::size_t> leftOut;
};
LogState& State() {
    static LogState state;
    return state;
}

// The sinks this thread is in, innermost last.
thread_local std::vector<const InstalledSink*> sinksOfThisThread;

// One call of a sink, outside the lock; when a call of a replaced sink ends,
// the thread that replaced it and waits for the calls of other threads to end
// hears of it (it may itself be in the sink, so it waits for a count of its
// own calls, not for none).
class SinkCall {
public:
    SinkCall(LogState& state, std::shared_ptr<InstalledSink> sink) : state_(state), sink_(std::move(sink)) {
        sinksOfThisThread.push_back(sink_.get());
    }
    ~SinkCall() {
        sinksOfThisThread.pop_back();
        std::lock_guard<std::mutex> lock(state_.mutex);
        --sink_->calls;
        if (state_.sink != sink_) state_.callEnded.notify_all();
    }
    SinkCall(const SinkCall&) = delete;
    SinkCall& operator=(const SinkCall&) = delete;
    void operator()(int level, const std::string& message) { sink_->sink(level, message); }

private:
    LogState& state_;
    // Keeps the sink while it runs, even when it replaced itself.
    std::shared_ptr<InstalledSink> sink_;
};

// With the lock held.
void WriteWithoutSink(LogState& state, int level, std::string message) {
    if (state.program.empty()) {
        std::fprintf(stderr, "%s\n", message.c_str());
    } else if (level <= LOG_ERROR) {
        std::fprintf(stderr, "%s: %s\n", state.program.c_str(), message.c_str());
    } else if (state.lines.size() < kMaxHeldLogLines) {
        state.lines.push_back(HeldLogLine{level, std::move(message)});
    } else {
        // Full: the line takes the place of the newest held line of the least
        // severe level below its own, when there is one.
        auto weakest = state.lines.end();
        for (auto it = state.lines.begin(); it != state.lines.end(); ++it)
            if (it->level > level && (weakest == state.lines.end() || it->level >= weakest->level)) weakest = it;
        if (weakest == state.lines.end()) {
            ++state.leftOut[level];
            return;
        }
        ++state.leftOut[weakest->level];
        state.lines.erase(weakest);
        state.lines.push_back(HeldLogLine{level, std::move(message)});
    }
}

}  // namespace

void SetFoundationLogSink(LogSink sink) {
    LogState& state = State();
    std::shared_ptr<InstalledSink> installed;
    if (sink) installed = std::make_shared<InstalledSink>(std::move(sink));
    std::unique_lock<std::mutex> lock(state.mutex);
    std::shared_ptr<InstalledSink> old = std::exchange(state.sink, std::move(installed));
    if (!old) return;
    // The calls of the old sink on other threads end first; this thread's own
    // (a sink that replaces itself) end after it returns.
    const auto own =
        static_cast<std::size_t>(std::count(sinksOfThisThread.begin(), sinksOfThisThread.end(), old.get()));
    state.callEnded.wait(lock, [&] { return old->calls == own; });
    lock.unlock();
    // The old sink goes here, outside the lock (or with this thread's last
    // call of it).
}

void HoldFoundationLogForLater(const std::string& program) {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.program = program;
}

std::vector<HeldLogLine> TakeHeldFoundationLog(int level) {
    LogState& state = State();
    std::vector<HeldLogLine> lines;
    std::map<int, std::size_t> leftOut;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        lines = std::exchange(state.lines, {});
        leftOut = std::exchange(state.leftOut, {});
    }
    std::erase_if(lines, [level](const HeldLogLine& line) { return line.level > level; });
    std::size_t count = 0;
    for (const auto& [lineLevel, n] : leftOut)
        if (lineLevel <= level) count += n;
    if (count == 1)
        lines.push_back(HeldLogLine{
            LOG_WARNING, FormatString("1 more line was left out: at most %zu are held before the log starts",
                                      kMaxHeldLogLines)});
    else if (count > 1)
        lines.push_back(HeldLogLine{
            LOG_WARNING, FormatString("%zu more lines were left out: at most %zu are held before the log starts",
                                      count, kMaxHeldLogLines)});
    return lines;
}

std::string FormatStringV(const char* format, va_list args) {
    if (!format) return std::string();
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (n > 0) {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        message.assign(buf.data(), static_cast<std::size_t>(n));
    }
    return message;
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatStringV(format, args);
    va_end(args);
    return message;
}

void FoundationLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatStringV(format, args);
    va_end(args);
    LogState& state = State();
    std::shared_ptr<InstalledSink> sink;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.sink) {
            WriteWithoutSink(state, level, std::move(message));
            return;
        }
        sink = state.sink;
        ++sink->calls;
    }
    SinkCall call(state, std::move(sink));
    call(level, message);
}

}  // namespace quenlow
