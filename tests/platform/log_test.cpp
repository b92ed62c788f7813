// What the foundation's log does without a sink once a program holds it for
// its own log: errors at once on standard error, the rest kept in order, a
// bounded number (the most severe), for the log to take.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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
    const std::vector<HeldLogLine> held = TakeHeldFoundationLog(LOG_NOTICE);
    HoldFoundationLogForLater("");
    EXPECT_EQ(written, "prog: broken\n");
    // The bound's worth of lines, then the line that counts the rest.
    ASSERT_EQ(held.size(), kMaxHeldLogLines + 1);
    EXPECT_EQ(held[0].level, LOG_NOTICE);
    EXPECT_EQ(held[0].message, "first 1");
    EXPECT_EQ(held[1].level, LOG_WARNING);
    EXPECT_EQ(held[1].message, "second");
    EXPECT_TRUE(TakeHeldFoundationLog(LOG_NOTICE).empty());
    // Once the log is there, its sink gets every line.
    std::string sunk;
    SetFoundationLogSink([&](int level, const std::string& message) { sunk += std::to_string(level) + message; });
    HoldFoundationLogForLater("prog");
    FoundationLog(LOG_NOTICE, "now");
    HoldFoundationLogForLater("");
    SetFoundationLogSink(nullptr);
    EXPECT_EQ(sunk, "3now");
    EXPECT_TRUE(TakeHeldFoundationLog(LOG_NOTICE).empty());
}

// The log takes the held lines at its level; when lines of those levels did
// not fit, a warning after them says how many. Late warnings take the places
// of the newest held notices.
TEST(HeldLog, TheLogHearsHowManyLinesWereLeftOut) {
    const struct {
        int level;
        std::size_t warningsLeftOut, noticesLeftOut;  // written past the bound
        std::size_t kept;                             // of the held lines
        const char* lastKept;
        const char* leftOut;  // the last line, if any
    } cases[] = {
        {0, 3, 5, 0, nullptr, nullptr},
        {1, 3, 5, 0, nullptr, nullptr},
        {2, 3, 5, 4, "late warning", nullptr},
        {3, 3, 5, kMaxHeldLogLines, "late warning",
         "8 more lines were left out: at most 256 are held before the log starts"},
        {3, 0, 1, kMaxHeldLogLines, "kept notice 255",
         "1 more line was left out: at most 256 are held before the log starts"},
        {2, 0, 5, 1, "kept warning", nullptr},
        {3, 0, 0, kMaxHeldLogLines, "kept notice 255", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", " << c.warningsLeftOut << " warnings and "
                                        << c.noticesLeftOut << " notices past the bound");
        HoldFoundationLogForLater("prog");
        testing::internal::CaptureStderr();
        FoundationLog(LOG_WARNING, "kept warning");
        for (std::size_t i = 1; i < kMaxHeldLogLines; ++i) FoundationLog(LOG_NOTICE, "kept notice %zu", i);
        for (std::size_t i = 0; i < c.warningsLeftOut; ++i) {
            FoundationLog(LOG_WARNING, "late warning");
            FoundationLog(LOG_ERROR, "late error");
        }
        for (std::size_t i = 0; i < c.noticesLeftOut; ++i) FoundationLog(LOG_NOTICE, "late notice");
        testing::internal::GetCapturedStderr();
        const std::vector<HeldLogLine> held = TakeHeldFoundationLog(c.level);
        EXPECT_TRUE(TakeHeldFoundationLog(LOG_NOTICE).empty());
        HoldFoundationLogForLater("");
        ASSERT_EQ(held.size(), c.kept + (c.leftOut ? 1 : 0));
        if (c.kept > 0) {
            EXPECT_EQ(held[0].level, LOG_WARNING);
            EXPECT_EQ(held[0].message, "kept warning");
            EXPECT_EQ(held[c.kept - 1].message, c.lastKept);
        }
        if (c.leftOut) {
            EXPECT_EQ(held.back().level, LOG_WARNING);
            EXPECT_EQ(held.back().message, c.leftOut);
        }
    }
}

// Once the bound is full, a line takes the place of the newest held line of
// a less severe level; the lines that stay keep their order, and the count of
// the lines left out at the log's level is right.
TEST(HeldLog, SevereLinesTakeThePlaceOfLessSevereOnes) {
    const struct {
        std::size_t notices, warnings, laterNotices;  // written in this order
        int level;                                    // of the log that takes them
        std::size_t keptNotices, keptWarnings;        // the first ones of each
        std::size_t leftOut;                          // of the log's levels
    } cases[] = {
        {200, 50, 0, LOG_NOTICE, 200, 50, 0},
        {256, 3, 0, LOG_NOTICE, 253, 3, 3},
        {256, 3, 0, LOG_WARNING, 0, 3, 0},
        {250, 10, 10, LOG_NOTICE, 246, 10, 14},
        {250, 10, 10, LOG_WARNING, 0, 10, 0},
        {0, 300, 0, LOG_WARNING, 0, 256, 44},
        {256, 300, 0, LOG_WARNING, 0, 256, 44},
        {256, 300, 5, LOG_NOTICE, 0, 256, 305},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.notices << " notices, " << c.warnings << " warnings, "
                                        << c.laterNotices << " notices at level " << c.level);
        HoldFoundationLogForLater("prog");
        for (std::size_t i = 0; i < c.notices; ++i) FoundationLog(LOG_NOTICE, "notice %zu", i);
        for (std::size_t i = 0; i < c.warnings; ++i) FoundationLog(LOG_WARNING, "warning %zu", i);
        for (std::size_t i = 0; i < c.laterNotices; ++i) FoundationLog(LOG_NOTICE, "later notice %zu", i);
        const std::vector<HeldLogLine> held = TakeHeldFoundationLog(c.level);
        HoldFoundationLogForLater("");
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.keptNotices; ++i) expected.push_back("3 notice " + std::to_string(i));
        for (std::size_t i = 0; i < c.keptWarnings; ++i) expected.push_back("2 warning " + std::to_string(i));
        if (c.leftOut > 0)
            expected.push_back("2 " + std::to_string(c.leftOut) +
                               " more lines were left out: at most 256 are held before the log starts");
        std::vector<std::string> got;
        for (const HeldLogLine& line : held) got.push_back(std::to_string(line.level) + " " + line.message);
        EXPECT_EQ(got, expected);
    }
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

// A thread other than the one that makes and ends the engines writes lines
// meanwhile (in the program only the main thread writes lines today; any
// thread may): the sink is never read as it is replaced, and no line reaches
// an engine that has ended.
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
    TakeHeldFoundationLog(LOG_NOTICE);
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
    const std::vector<HeldLogLine> held = TakeHeldFoundationLog(LOG_NOTICE);
    HoldFoundationLogForLater("");
    EXPECT_EQ(lines, (std::vector<std::string>{"outer", "inner", "last", "replaced"}));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].message, "held");
}

// A sink replaces itself while another thread is inside it: the replacement
// returns once the other thread has left the old sink, and the other thread's
// lines go to the new sink from then on.
TEST(FoundationLogSink, ASinkReplacesItselfWhileAnotherThreadIsInIt) {
    std::mutex mutex;
    std::condition_variable changed;
    bool otherInside = false;
    bool replaced = false;
    bool otherLeft = false;
    std::atomic<bool> newSinkHeard{false};
    const LogSink newSink = [&](int, const std::string& message) {
        if (message == "probe") newSinkHeard = true;
    };
    SetFoundationLogSink([&](int, const std::string& message) {
        if (message == "replace") {
            // The other thread is inside this sink now.
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return otherInside; });
            }
            SetFoundationLogSink(newSink);
            // The other thread's call of this sink has ended.
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_TRUE(otherLeft);
            replaced = true;
            changed.notify_all();
        } else if (message == "stay") {
            {
                std::lock_guard<std::mutex> lock(mutex);
                otherInside = true;
                changed.notify_all();
            }
            // Its lines reach the new sink once the sink was swapped, that
            // is while the replacing thread waits for this call to end.
            while (!newSinkHeard) FoundationLog(LOG_NOTICE, "probe");
            std::lock_guard<std::mutex> lock(mutex);
            otherLeft = true;
        }
    });
    std::thread other([] { FoundationLog(LOG_NOTICE, "stay"); });
    std::thread replacing([] { FoundationLog(LOG_NOTICE, "replace"); });
    {
        // Bounds a replacement that never returns; the wait is no measure.
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return replaced; })) {
            ADD_FAILURE() << "SetFoundationLogSink never returned";
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
    other.join();
    replacing.join();
    SetFoundationLogSink(nullptr);
    EXPECT_TRUE(newSinkHeard);
}
