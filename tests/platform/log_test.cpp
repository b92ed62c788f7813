// What the foundation's log does without a sink once a program holds it for
// its own log: errors at once on standard error, the rest kept in order, a
// bounded number, for the log to take.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

using namespace quenlow;

TEST(HeldLog, ErrorsAtOnceTheRestForTheLog) {
    HoldFoundationLogForLater("prog");
    testing::internal::CaptureStderr();
    FoundationLog(LOG_NOTICE, "first %d", 1);
    FoundationLog(LOG_ERROR, "broken");
    FoundationLog(LOG_WARNING, "second");
    for (std::size_t i = 0; i < kMaxHeldLogLines; ++i) FoundationLog(LOG_NOTICE, "more");
    const std::string written = testing::internal::GetCapturedStderr();
    const std::vector<HeldLogLine> held = TakeHeldFoundationLog();
    HoldFoundationLogForLater("");
    EXPECT_EQ(written, "prog: broken\n");
    ASSERT_EQ(held.size(), kMaxHeldLogLines);
    EXPECT_EQ(held[0].level, LOG_NOTICE);
    EXPECT_EQ(held[0].message, "first 1");
    EXPECT_EQ(held[1].level, LOG_WARNING);
    EXPECT_EQ(held[1].message, "second");
    EXPECT_TRUE(TakeHeldFoundationLog().empty());
    // Once the log is there, its sink gets every line.
    std::string sunk;
    SetFoundationLogSink([&](int level, const std::string& message) { sunk += std::to_string(level) + message; });
    HoldFoundationLogForLater("prog");
    FoundationLog(LOG_NOTICE, "now");
    HoldFoundationLogForLater("");
    SetFoundationLogSink(nullptr);
    EXPECT_EQ(sunk, "3now");
    EXPECT_TRUE(TakeHeldFoundationLog().empty());
}

namespace {

// Takes the foundation's lines while it lives, as an engine does (its own
// state guarded for the lines of other threads).
class LineTakingEngine {
public:
    LineTakingEngine() {
        SetFoundationLogSink([this](int level, const std::string& message) { Log(level, message); });
    }
    ~LineTakingEngine() { SetFoundationLogSink(nullptr); }
    LineTakingEngine(const LineTakingEngine&) = delete;
    LineTakingEngine& operator=(const LineTakingEngine&) = delete;

private:
    void Log(int level, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ += std::to_string(level) + message + '\n';
        if (text_.size() > 4096) text_.clear();
    }
    std::mutex mutex_;
    std::string text_;
};

}  // namespace

// Another thread (the audio callback, a name lookup, the driver preload)
// writes lines while engines are made and ended: the sink is never read as
// it is replaced, and no line reaches an engine that has ended.
TEST(FoundationLogSink, LinesOfAnotherThreadWhileEnginesComeAndGo) {
    HoldFoundationLogForLater("prog");
    std::atomic<bool> writing{true};
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            FoundationLog(i % 2 ? LOG_NOTICE : LOG_WARNING, "from the other thread %d", i);
            ++written;
        }
        writing = false;
    });
    // Once it has begun, engines come and go until it is done.
    while (written == 0) std::this_thread::yield();
    for (int made = 0; writing || made < 50; ++made) {
        auto engine = std::make_unique<LineTakingEngine>();
        FoundationLog(LOG_NOTICE, "from the engine's thread");
    }
    writer.join();
    EXPECT_EQ(written, 2000);
    TakeHeldFoundationLog();
    HoldFoundationLogForLater("");
}

// A sink may log (its line goes to the sink again) and may replace itself;
// neither waits for the other.
TEST(FoundationLogSink, ASinkMayLogAndReplaceItself) {
    std::vector<std::string> lines;
    SetFoundationLogSink([&](int, const std::string& message) {
        lines.push_back(message);
        if (message == "outer") FoundationLog(LOG_NOTICE, "inner");
        if (message == "last") {
            SetFoundationLogSink(nullptr);
            lines.push_back("replaced");
        }
    });
    FoundationLog(LOG_NOTICE, "outer");
    HoldFoundationLogForLater("prog");
    FoundationLog(LOG_NOTICE, "last");
    FoundationLog(LOG_NOTICE, "held");
    const std::vector<HeldLogLine> held = TakeHeldFoundationLog();
    HoldFoundationLogForLater("");
    EXPECT_EQ(lines, (std::vector<std::string>{"outer", "inner", "last", "replaced"}));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].message, "held");
}
