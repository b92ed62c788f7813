// The engine's sink of the foundation's log: lines of other threads wait for
// the thread that made it. These tests also run under ThreadSanitizer: the
// writer keeps its lines without a lock of its own, as the engine's log does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/main_thread_log_sink.h"
#include "platform/log.h"

using namespace quenlow;

namespace {

// The lines a sink's writer got, on the thread that made the sink.
struct WrittenLines {
    std::thread::id thread = std::this_thread::get_id();
    std::vector<std::string> lines;
    int offThread = 0;
    MainThreadLogSink::Writer Writer() {
        return [this](int level, const std::string& message) {
            if (std::this_thread::get_id() != thread) ++offThread;
            lines.push_back(std::to_string(level) + " " + message);
            // A line that the writer logs itself is written at once.
            if (message == "from the worker 100") FoundationLog(LOG_NOTICE, "nested");
        };
    }
};

// The number at the end of a line.
int NumberOfWorkerLine(const std::string& line) {
    return std::atoi(line.c_str() + line.rfind(' ') + 1);
}

}  // namespace

// A worker writes lines while the making thread writes its own and works on
// what the writer keeps: the worker's lines are written on the making thread,
// in order, before that thread's next line.
TEST(MainThreadLogSink, LinesOfOtherThreadsAreWrittenOnTheMakingThreadInOrder) {
    WrittenLines written;
    auto sink = std::make_unique<MainThreadLogSink>(written.Writer());
    constexpr int kLines = 2000;
    std::atomic<bool> writing{true};
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i) FoundationLog(LOG_WARNING, "from the worker %d", i);
        writing = false;
    });
    for (int n = 0; writing; ++n) {
        FoundationLog(LOG_NOTICE, "from the making thread %d", n);
        written.lines.reserve(written.lines.size() + 1);
        if (n % 3 == 0) sink->WriteLinesOfOtherThreads();
    }
    worker.join();
    FoundationLog(LOG_NOTICE, "after the worker");
    std::vector<std::string> fromWorker;
    bool after = false;
    for (std::size_t i = 0; i < written.lines.size(); ++i) {
        const std::string& line = written.lines[i];
        if (line == "3 after the worker") after = true;
        if (line.rfind("2 from the worker ", 0) != 0) continue;
        EXPECT_FALSE(after) << line;
        fromWorker.push_back(line);
        if (line == "2 from the worker 100") {
            ASSERT_LT(i + 1, written.lines.size());
            EXPECT_EQ(written.lines[i + 1], "3 nested");
        }
    }
    ASSERT_EQ(fromWorker.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(fromWorker[i], "2 from the worker " + std::to_string(i));
    EXPECT_TRUE(after);
    // What waits when the sink ends is written then.
    std::thread([] { FoundationLog(LOG_WARNING, "last from the worker"); }).join();
    EXPECT_NE(written.lines.back(), "2 last from the worker");
    sink.reset();
    EXPECT_EQ(written.lines.back(), "2 last from the worker");
    EXPECT_EQ(written.offThread, 0);
}

// A worker writes lines while sinks are made and ended on another thread:
// each line reaches a sink on its thread, in order, or waits for the
// program's log as lines without a sink do; none goes anywhere else.
TEST(MainThreadLogSink, LinesOfAnotherThreadWhileSinksComeAndGo) {
    HoldFoundationLogForLater("prog");
    constexpr int kLines = 2000;
    std::atomic<bool> writing{true};
    std::atomic<int> started{0};
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i) {
            FoundationLog(LOG_WARNING, "from the worker %d", i);
            ++started;
        }
        writing = false;
    });
    while (started == 0) std::this_thread::yield();
    std::vector<int> reached;
    int offThread = 0;
    for (int made = 0; writing || made < 50; ++made) {
        WrittenLines written;
        {
            MainThreadLogSink sink(written.Writer());
            FoundationLog(LOG_NOTICE, "from the making thread");
        }
        offThread += written.offThread;
        for (const std::string& line : written.lines)
            if (line.rfind("2 from the worker ", 0) == 0) reached.push_back(NumberOfWorkerLine(line));
    }
    worker.join();
    // The worker's lines are warnings (a writer's own notices may be held too).
    const std::vector<HeldLogLine> held = TakeHeldFoundationLog(LOG_WARNING);
    HoldFoundationLogForLater("");
    EXPECT_EQ(offThread, 0);
    for (std::size_t i = 1; i < reached.size(); ++i) EXPECT_LT(reached[i - 1], reached[i]);
    // Every line reached a sink, was held, or was counted as left out.
    std::size_t accounted = reached.size();
    for (const HeldLogLine& line : held) {
        if (line.message.rfind("from the worker ", 0) == 0) {
            ++accounted;
        } else if (line.message.find("more line") != std::string::npos) {
            accounted += static_cast<std::size_t>(std::atoi(line.message.c_str()));
        }
    }
    EXPECT_EQ(accounted, static_cast<std::size_t>(kLines));
}
