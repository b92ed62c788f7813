/*
 * Tests CProcessCommunication against a FakeDebugger that shares a per-test base name. Each test
 * sends NUL-terminated texts. It checks that one message is out at a time, that the rest wait in
 * order until the debugger replies and Poll runs, and that messages are cut to the debugger's
 * block. It also checks that the queue has a cap, that blocks others may use are refused, and that
 * a forked debugger gets every message.
 */
#include "net/process_communication.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/fake/fake_debugger.h"

namespace quenlow {
namespace {

using platform::fake::FakeDebugger;

// The process id plus a per-process counter gives each test its own name, so tests and parallel
// runs never share a debugger.
std::string UniqueBase() {
    static int n = 0;
    return "QuenlowTest_" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

// Keeps the terminating NUL that c_str guarantees, since the link sends texts with it.
std::string WithNul(const std::string& text) { return std::string(text.c_str(), text.size() + 1); }

bool SendText(CProcessCommunication& link, const std::string& text) {
    const std::string bytes = WithNul(text);
    return link.Send(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Polls until the reply has been taken (the debugger posts at once here).
void PollUntilIdle(CProcessCommunication& link) {
    // At most 2000 rounds of 1 ms, so a link that never takes its reply stops this after about two
    // seconds instead of hanging.
    for (int i = 0; i < 2000 && link.IsAwaitingReply(); ++i) {
        link.Poll();
        if (link.IsAwaitingReply()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(ProcessCommunication, WithoutADebuggerNothingIsSent) {
    CProcessCommunication link(UniqueBase());
    EXPECT_FALSE(link.IsOpen());
    // Without a debugger, Send and Poll both return true, and nothing is queued.
    EXPECT_TRUE(SendText(link, "trace"));
    EXPECT_TRUE(link.Poll());
    EXPECT_EQ(link.GetQueuedCount(), 0u);
}

TEST(ProcessCommunication, ADebuggerAnsweringAtOnceGetsOneMessagePerFrame) {
    const std::string base = UniqueBase();
    FakeDebugger debugger(base, 4096);
    ASSERT_TRUE(debugger.IsReady());
    CProcessCommunication link(base);
    ASSERT_TRUE(link.IsOpen());
    for (int frame = 0; frame < 5; ++frame) {
        // With a debugger listening, Send returns false and the message goes out at once.
        EXPECT_FALSE(SendText(link, "frame " + std::to_string(frame)));
        std::string message;
        ASSERT_TRUE(debugger.TakeMessage(&message, 1000));
        EXPECT_EQ(message, WithNul("frame " + std::to_string(frame)));
        debugger.Reply("");
        EXPECT_FALSE(link.Poll());
        EXPECT_FALSE(link.IsAwaitingReply());
    }
}

TEST(ProcessCommunication, QueuedMessagesLeaveInOrderOnePerReply) {
    const std::string base = UniqueBase();
    FakeDebugger debugger(base, 4096);
    CProcessCommunication link(base);
    ASSERT_TRUE(link.IsOpen());
    for (const char* text : {"a", "b", "c"}) SendText(link, text);
    // Sending three messages sends "a" at once and queues "b" and "c", so two wait.
    EXPECT_EQ(link.GetQueuedCount(), 2u);
    std::string message;
    for (const char* text : {"a", "b", "c"}) {
        ASSERT_TRUE(debugger.TakeMessage(&message, 1000));
        EXPECT_EQ(message, WithNul(text));
        // No reply yet: polling sends nothing further.
        link.Poll();
        EXPECT_FALSE(debugger.TakeMessage(&message, 10));
        debugger.Reply("any reply at all");
        // Taking the reply and sending the next message need separate polls here.
        link.Poll();  // takes the reply
        link.Poll();  // sends the next message
    }
    EXPECT_EQ(link.GetQueuedCount(), 0u);
}

TEST(ProcessCommunication, MessagesAreCutToTheBlockAndLongReplyLengthsIgnored) {
    struct Recording : CProcessCommunication {
        using CProcessCommunication::CProcessCommunication;
        void OnReply(const char* bytes, std::uint32_t length) override { replies.emplace_back(bytes, length); }
        std::vector<std::string> replies;
    };
    const std::string base = UniqueBase();
    FakeDebugger debugger(base, 64);
    Recording link(base);
    ASSERT_TRUE(link.IsOpen());
    SendText(link, std::string(100, 'x'));
    std::string message;
    ASSERT_TRUE(debugger.TakeMessage(&message, 1000));
    // A 64-byte block carries a message of at most 60 bytes, so the 101 bytes sent (100 'x' plus
    // NUL) arrive as 60 'x' without the NUL.
    EXPECT_EQ(debugger.LengthField(), 60u);
    EXPECT_EQ(message, std::string(60, 'x'));

    // A reply claiming 1000 bytes is more than the block holds: the link stops waiting but never
    // calls OnReply with it.
    debugger.Reply("ok", 1000);
    PollUntilIdle(link);
    EXPECT_FALSE(link.IsAwaitingReply());
    EXPECT_TRUE(link.replies.empty());
    SendText(link, "y");
    ASSERT_TRUE(debugger.TakeMessage(&message, 1000));
    debugger.Reply("ok");
    PollUntilIdle(link);
    EXPECT_EQ(link.replies, std::vector<std::string>{"ok"});
}

TEST(ProcessCommunication, TheQueueIsCapped) {
    const std::string base = UniqueBase();
    FakeDebugger debugger(base, 256);
    CProcessCommunication link(base);
    // The first message goes out, kMaxQueued wait, and the remaining 10 are counted as dropped.
    for (std::size_t i = 0; i < CProcessCommunication::kMaxQueued + 11; ++i) SendText(link, "m");
    EXPECT_EQ(link.GetQueuedCount(), CProcessCommunication::kMaxQueued);
    EXPECT_EQ(link.GetDroppedCount(), 10u);
}

TEST(ProcessCommunication, ABlockOthersMayUseIsRefused) {
    const std::string base = UniqueBase();
    FakeDebugger debugger(base, 256);
    // A block others may read (0644) is refused; one only the owner may use (0600) opens.
    ASSERT_TRUE(debugger.ChangeMode(0644));
    EXPECT_FALSE(CProcessCommunication(base).IsOpen());
    ASSERT_TRUE(debugger.ChangeMode(0600));
    EXPECT_TRUE(CProcessCommunication(base).IsOpen());
    if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
    // Giving the block another owner needs root, so the test skips this part otherwise.
    ASSERT_TRUE(debugger.ChangeOwner(65534));
    EXPECT_FALSE(CProcessCommunication(base).IsOpen());
}

TEST(ProcessCommunication, AForkedDebuggerReceivesEveryTraceAndExitLast) {
    const std::string base = UniqueBase();
    FakeDebugger debugger(base, 4096);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child process plays the debugger. It writes each message with a newline to the pipe and
    // stops after EXIT, or after 5 seconds with no message.
    if (pid == 0) {
        // The debugger: answers every other message late, records all.
        ::close(fds[0]);
        std::string message;
        int count = 0;
        while (debugger.TakeMessage(&message, 5000)) {
            const std::string line = message + "\n";
            if (::write(fds[1], line.data(), line.size()) < 0) break;
            // Every second reply is delayed, so the parent's messages pile up in the queue
            // meanwhile.
            if (++count % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            debugger.Reply("");
            if (message == WithNul("EXIT")) break;
        }
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    {
        CProcessCommunication link(base);
        ASSERT_TRUE(link.IsOpen());
        // Frames: one trace each, polled once per frame.
        for (int frame = 0; frame < 8; ++frame) {
            SendText(link, "trace " + std::to_string(frame));
            link.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Drains the queue first, so EXIT goes out only after every trace has been answered.
        while (link.GetQueuedCount() != 0 || link.IsAwaitingReply()) {
            link.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        SendText(link, "EXIT");
    }
    std::string received;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string expected;
    for (int frame = 0; frame < 8; ++frame) expected += WithNul("trace " + std::to_string(frame)) + "\n";
    expected += WithNul("EXIT") + "\n";
    // Every trace must arrive exactly once, in frame order, with EXIT last.
    EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace quenlow
