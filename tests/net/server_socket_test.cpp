/*
 * Tests CServerSocket. The socket listens on loopback, accepts at most one client per Poll and
 * gives each accepted socket to an actor made by its CActorFactory. It drops connections that stay
 * idle, come from another user or closed before being taken. Every test drives the server by
 * calling Poll itself, or passes the server to RawClient::ReadUntil while waiting for replies.
 * Some tests install a foundation log sink to count error and notice lines, and must remove it
 * before the vector it fills goes away.
 */
#include "net/server_socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "net/http_actor.h"
#include "net_test_support.h"
#include "platform/fake/fake_clock.h"
#include "platform/log.h"
#include "support/child_process.h"

namespace quenlow {
namespace {

using test::RawClient;

// Replies to every request with its method and target.
class TestHttpActor : public CHttpActor {
public:
    using CHttpActor::CHttpActor;
    // Answers with "GET " plus the target, so a test can tell which request a reply belongs to;
    // for "/x" the body is "GET /x".
    void OnGet(const std::string& target) override {
        const std::string body = "GET " + target;
        Respond(body.data(), static_cast<std::uint32_t>(body.size()));
    }
    void OnPost(const std::string& target, const char* body, std::uint32_t length) override {
        // The body is built from pointer and length, so NUL bytes inside it survive into the
        // reply.
        const std::string reply = "POST " + target + " " + std::string(body, length);
        Respond(reply.data(), static_cast<std::uint32_t>(reply.size()));
    }
};

class TestHttpFactory : public CActorFactory {
public:
    // Records the peer of the last actor made; the tests read an empty lastPeer as proof that no
    // connection reached an actor.
    std::unique_ptr<CActor> Create(platform::SocketHandle socket, const std::string& peer) override {
        lastPeer = peer;
        return std::make_unique<TestHttpActor>(socket, peer);
    }
    // Sent to a connection refused for lack of room; the sixty-fifth-connection test expects it to
    // begin with a 503 status line.
    std::string RefusalReply() override { return CHttpActor::BusyReply(); }
    std::string lastPeer;
};

std::string Get(std::uint16_t port, const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

TEST(ServerSocket, ListensOnTheLoopbackAddressesOnly) {
    // Port 0 lets the system pick a free port, which GetPort reports once the first Poll has
    // started listening.
    CServerSocket server(0, std::make_shared<CActorFactory>());
    server.Poll();
    ASSERT_TRUE(server.IsListening());
    const std::uint16_t port = server.GetPort();
    ASSERT_NE(port, 0);
    std::string ss;
    // Each line of ss -ltnH is one listening TCP socket: state, receive queue, send queue, then
    // the local address.
    ASSERT_EQ(test::RunCommand("ss -ltnH", &ss), 0);
    int lines = 0;
    std::istringstream in(ss);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string state, recvq, sendq, local;
        fields >> state >> recvq >> sendq >> local;
        // Skips lines whose address is no longer than the port alone or whose text after the last
        // colon is another port, so "[::1]:8080" counts for port 8080 but not for 80.
        if (local.size() <= std::to_string(port).size() ||
            local.substr(local.rfind(':') + 1) != std::to_string(port)) {
            continue;
        }
        ++lines;
        EXPECT_TRUE(local == "127.0.0.1:" + std::to_string(port) || local == "[::1]:" + std::to_string(port))
            << local;
    }
    // At least one listener must match, so the loop cannot pass by finding nothing.
    EXPECT_GE(lines, 1);
}

TEST(ServerSocket, TheBaseActorEchoesOverBothAddresses) {
    CServerSocket echo(0, std::make_shared<CActorFactory>());
    echo.Poll();
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        RawClient client;
        ASSERT_TRUE(client.Connect(host, echo.GetPort()));
        // The length 11 keeps the NUL inside the string; built from the literal alone it would
        // stop after "hello".
        ASSERT_TRUE(client.SendAll(std::string("hello\0world", 11)));
        EXPECT_EQ(client.ReadUntil(echo, [](const std::string& s) { return s.size() >= 11; }),
                  std::string("hello\0world", 11));
    }
}

TEST(ServerSocket, OneConnectionIsAcceptedPerPoll) {
    CServerSocket server(0, std::make_shared<CActorFactory>());
    server.Poll();
    RawClient a, b;
    ASSERT_TRUE(a.Connect("127.0.0.1", server.GetPort()));
    ASSERT_TRUE(b.Connect("127.0.0.1", server.GetPort()));
    // Gives both handshakes time to finish so two connections are queued before the next poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The first poll takes only one of the two queued clients; the second poll takes the other.
    server.Poll();
    EXPECT_EQ(server.GetConnectionCount(), 1u);
    server.Poll();
    EXPECT_EQ(server.GetConnectionCount(), 2u);
    // A client that closes is gone after the poll that sees it.
    a.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.Poll();
    EXPECT_EQ(server.GetConnectionCount(), 1u);
}

TEST(ServerSocket, APortInUseIsTriedAgainEveryPoll) {
    CServerSocket first(0, std::make_shared<CActorFactory>());
    first.Poll();
    // Binding to the port the first server holds fails, and the second server stays not listening
    // without giving up.
    CServerSocket second(first.GetPort(), std::make_shared<CActorFactory>());
    second.Poll();
    EXPECT_FALSE(second.IsListening());
    first.Close();
    // Once the first server has closed, the same object's next Poll binds.
    second.Poll();
    EXPECT_TRUE(second.IsListening());
}

TEST(ServerSocket, TheSixtyFifthConnectionIsTurnedAway) {
    auto factory = std::make_shared<TestHttpFactory>();
    CServerSocket server(0, factory);
    server.Poll();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < CServerSocket::kMaxConnections; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", server.GetPort()));
        // Polls until this client is accepted, up to 100 tries of 100 microseconds, so each
        // connection is counted before the next one is made.
        for (int k = 0; k < 100 && server.GetConnectionCount() <= i; ++k) {
            server.Poll();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    ASSERT_EQ(server.GetConnectionCount(), CServerSocket::kMaxConnections);
    RawClient extra;
    ASSERT_TRUE(extra.Connect("127.0.0.1", server.GetPort()));
    // The predicate never matches, so this reads until the server closes the connection or the
    // limit of 3000 runs out.
    const std::string reply = extra.ReadUntil(server, [](const std::string&) { return false; }, 3000);
    EXPECT_TRUE(extra.IsClosed());
    EXPECT_EQ(reply.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << reply;
    // The refused connection took no place.
    EXPECT_EQ(server.GetConnectionCount(), CServerSocket::kMaxConnections);
    // The others are still served.
    ASSERT_TRUE(clients[0]->SendAll(Get(server.GetPort(), "/x")));
    const auto responses = test::ParseResponses(clients[0]->ReadUntil(server, test::Responses(1)));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].body, "GET /x");
}

TEST(ServerSocket, IdleAndDrippingConnectionsCloseAfterTheTimeOut) {
    // Advancing this clock takes the server past its time-out without real waiting, as the checks
    // below rely on.
    platform::fake::FakeClock clock;
    auto factory = std::make_shared<TestHttpFactory>();
    CServerSocket server(0, factory);
    server.Poll();
    RawClient idle, drip, busy;
    ASSERT_TRUE(idle.Connect("127.0.0.1", server.GetPort()));
    // The dripping client connects over IPv6, so the time-out is checked on both addresses.
    ASSERT_TRUE(drip.Connect("::1", server.GetPort()));
    ASSERT_TRUE(busy.Connect("127.0.0.1", server.GetPort()));
    for (int k = 0; k < 200 && server.GetConnectionCount() < 3; ++k) {
        server.Poll();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(server.GetConnectionCount(), 3u);

    const std::string request = Get(server.GetPort(), "/slow");
    // Six steps of 5000 advance the clock by 30000 in all. Each step the dripping client sends one
    // more byte, ending with only "GET /s" and never a whole request. The busy client sends a
    // whole request each step and reads its reply.
    for (int step = 0; step < 6; ++step) {
        clock.Advance(5000);
        ASSERT_TRUE(drip.SendAll(request.substr(static_cast<std::size_t>(step), 1)));
        ASSERT_TRUE(busy.SendAll(Get(server.GetPort(), "/fast")));
        busy.ReadUntil(server, test::Responses(static_cast<std::size_t>(step) + 1));
    }
    // 30 seconds: the idle and the dripping connection are closed, the busy one stays.
    server.Poll();
    // Each read waits at most 200 for the server's close to reach the client.
    idle.ReadUntil(server, [](const std::string&) { return false; }, 200);
    drip.ReadUntil(server, [](const std::string&) { return false; }, 200);
    EXPECT_TRUE(idle.IsClosed());
    EXPECT_TRUE(drip.IsClosed());
    EXPECT_FALSE(busy.IsClosed());
    EXPECT_EQ(server.GetConnectionCount(), 1u);
}

TEST(ServerSocket, ALargeReplyGoesOutOverSeveralPolls) {
    class BigActor : public CHttpActor {
    public:
        using CHttpActor::CHttpActor;
        void OnGet(const std::string&) override {
            // 12 << 20 is 12,582,912 bytes, which leaves the server over several polls while the
            // client reads.
            const std::string body(12 << 20, 'z');
            Respond(body.data(), static_cast<std::uint32_t>(body.size()));
        }
        void OnPost(const std::string&, const char*, std::uint32_t) override {}
    };
    class BigFactory : public CActorFactory {
    public:
        std::unique_ptr<CActor> Create(platform::SocketHandle s, const std::string& p) override {
            return std::make_unique<BigActor>(s, p);
        }
    };
    CServerSocket server(0, std::make_shared<BigFactory>());
    server.Poll();
    RawClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.GetPort()));
    ASSERT_TRUE(client.SendAll(Get(server.GetPort(), "/")));
    // The limit of 20000 leaves room to read the whole body.
    const auto responses = test::ParseResponses(client.ReadUntil(server, test::Responses(1), 20000));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].body.size(), 12u << 20);
}

// The level-1 lines of the foundation's log while the object lives.
class ErrorLines {
public:
    ErrorLines() {
        // The lambda captures this, so the destructor must clear the sink before lines goes away.
        SetFoundationLogSink([this](int level, const std::string& message) {
            if (level == LOG_ERROR) lines.push_back(message);
        });
    }
    ~ErrorLines() { SetFoundationLogSink(nullptr); }
    std::vector<std::string> lines;
};

TEST(ServerSocket, ConnectionsFromOtherUsersAreClosedBeforeAByteIsRead) {
    // Changing user ids needs root, so without root or setpriv the test is skipped.
    if (::geteuid() != 0 || !test::HaveProgram("setpriv"))
        GTEST_SKIP() << "running a client as another user needs root and setpriv";
    ErrorLines errors;
    auto factory = std::make_shared<TestHttpFactory>();
    CServerSocket server(0, factory);
    server.Poll();
    ASSERT_TRUE(server.IsListening());
    const std::string port = std::to_string(server.GetPort());
    // A Python client that sends one GET and prints what its first recv returns, or "reset" if the
    // connection was reset.
    const std::string client =
        "import socket\n"
        "s = socket.create_connection(('127.0.0.1', " + port + "))\n"
        "s.sendall(b'GET /x HTTP/1.1\\r\\nHost: 127.0.0.1:" + port + "\\r\\n\\r\\n')\n"
        "try:\n  print(repr(s.recv(100)))\nexcept OSError:\n  print('reset')\n";
    test::ChildProcess child;
    // setpriv runs the client with user and group 65534 and no supplementary groups, so its
    // connection comes from another uid.
    ASSERT_TRUE(child.Start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             "/usr/bin/python3", "-c", client}));
    // Polls the server while the child runs, for up to 20000, and expects the child to exit with
    // status 0.
    EXPECT_EQ(child.WaitWhile([&] { server.Poll(); }, 20000), 0);
    EXPECT_TRUE(child.Output() == "b''\n" || child.Output() == "reset\n") << child.Output();
    EXPECT_EQ(server.GetConnectionCount(), 0u);
    EXPECT_TRUE(factory->lastPeer.empty());  // no actor was made
    // Exactly one error line, and it names the other uid.
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_NE(errors.lines[0].find("another user (uid 65534)"), std::string::npos) << errors.lines[0];
    // This user's own clients are served as before.
    RawClient mine;
    ASSERT_TRUE(mine.Connect("127.0.0.1", server.GetPort()));
    ASSERT_TRUE(mine.SendAll(Get(server.GetPort(), "/mine")));
    const auto responses = test::ParseResponses(mine.ReadUntil(server, test::Responses(1)));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].body, "GET /mine");
}

// The sockets that /proc/net/tcp and tcp6 list whose own end has the port:
// their state and inode (0: held by no process), in hexadecimal and decimal
// as the tables give them.
std::vector<std::pair<std::string, std::string>> ClientEnds(std::uint16_t port) {
    char suffix[8];
    // The /proc/net tables print ports as four upper-case hex digits after a colon, so port 8080
    // becomes ":1F90". That suffix is compared with the last five characters of each local
    // address.
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    std::vector<std::pair<std::string, std::string>> ends;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(test::ReadFile(table));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream in(line);
            std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            in >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            // A local address shorter than five characters cannot hold the suffix.
            if (local.size() >= 5 && local.compare(local.size() - 5, 5, suffix) == 0) ends.emplace_back(state, inode);
        }
    }
    return ends;
}

// Whether the port's own end is listed only as a closed one (fin-wait-2 or
// time-wait, held by no process).
bool ClientEndOnlyClosed(std::uint16_t port) {
    bool closed = false;
    for (const auto& [state, inode] : ClientEnds(port)) {
        // An end still held by a process (inode other than "0") means the client has not let go,
        // so the answer is false at once.
        if (inode != "0") return false;
        // "05" and "06" are the fin-wait-2 and time-wait states named above; an empty list gives
        // false.
        closed = closed || state == "05" || state == "06";
    }
    return closed;
}

// Whether the kernel lists no end of this client port any more (a client
// that reset its connection leaves nothing behind).
bool ClientEndGone(std::uint16_t port) { return ClientEnds(port).empty(); }

// A connection whose client closed before the server took it from the queue
// can do nothing, and the kernel no longer tells whose it was: the server
// drops it with a notice, not a level-1 line (a game that gave up on another
// game's server leaves such connections behind), and so is one that its
// client reset (closed with SO_LINGER 0). One still open is served.
TEST(ServerSocket, AConnectionClosedBeforeItIsTakenIsDroppedWithANotice) {
    const struct {
        const char* name;
        const char* host;
        bool request;  // the client sends a request first
        bool close;    // and closes before the server polls
        bool reset = false;  // by a reset
    } cases[] = {
        {"closed at once", "127.0.0.1", false, true},
        {"a request, then closed", "127.0.0.1", true, true},
        {"closed at once over IPv6", "::1", false, true},
        {"a request, then reset", "127.0.0.1", true, true, true},
        {"reset at once over IPv6", "::1", false, true, true},
        {"still open", "127.0.0.1", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, std::string>> lines;
        // Collects every level and message so both error and notice lines can be counted.
        SetFoundationLogSink([&lines](int level, const std::string& message) { lines.emplace_back(level, message); });
        struct SinkRemoval {
            // Clears the sink even when an ASSERT or the continue below leaves the iteration
            // early; the lambda refers to lines, which dies with the iteration.
            ~SinkRemoval() { SetFoundationLogSink(nullptr); }
        } removal;
        auto factory = std::make_shared<TestHttpFactory>();
        CServerSocket server(0, factory);
        server.Poll();
        ASSERT_TRUE(server.IsListening());
        RawClient client;
        if (!client.Connect(c.host, server.GetPort())) {
            // IPv6 cases are skipped when ::1 cannot be reached; any other failure to connect
            // fails the test.
            if (std::string(c.host) == "::1") continue;  // no IPv6 here
            FAIL() << "cannot connect";
        }
        if (c.request) {
            ASSERT_TRUE(client.SendAll(Get(server.GetPort(), "/page")));
        }
        if (c.close) {
            // The client's port is read before closing, since it identifies the client's end in
            // /proc/net.
            const std::uint16_t port = platform::LocalPort(client.Handle());
            if (c.reset) {
                // l_onoff 1 with l_linger 0 makes close send a reset instead of an orderly close.
                const ::linger abort = {1, 0};
                ASSERT_EQ(::setsockopt(client.Handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
            }
            client.Close();
            // The kernel lists the client's end as closed, or no more after a
            // reset, within a moment.
            bool closed = false;
            // Waits up to 2000 times 5 ms until the kernel shows the end closed, or gone after a
            // reset, so the server first sees the connection after the close.
            for (int i = 0; i < 2000 && !(closed = c.reset ? ClientEndGone(port) : ClientEndOnlyClosed(port)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(closed);
        }
        std::string reply;
        if (c.close) {
            // Twenty polls give the server its chance to take the queued connection and drop it;
            // nothing is read from the client.
            for (int i = 0; i < 20; ++i) server.Poll();
        } else {
            reply = client.ReadUntil(server, test::Responses(1));
        }
        // The sink is removed before lines is read, so nothing is added during the count.
        SetFoundationLogSink(nullptr);
        int errors = 0;
        bool noticed = false;
        for (const auto& [level, message] : lines) {
            if (level == LOG_ERROR) ++errors;
            if (level == LOG_NOTICE && message.find("its peer had already closed") != std::string::npos) noticed = true;
        }
        // On failure the first captured line is shown.
        EXPECT_EQ(errors, 0) << (lines.empty() ? std::string() : lines.front().second);
        EXPECT_EQ(noticed, c.close);
        // A closed connection was never handed to an actor.
        EXPECT_EQ(factory->lastPeer.empty(), c.close);
        if (!c.close) {
            const auto responses = test::ParseResponses(reply);
            ASSERT_EQ(responses.size(), 1u);
            EXPECT_EQ(responses[0].body, "GET /page");
        }
    }
}

// Actors run code (the debug server's Lua) that may reach the server: a poll
// inside the poll does nothing, a close waits until the poll is over.
TEST(ServerSocket, AnActorsCodeMayPollAndCloseTheServer) {
    struct Reentrant {
        CServerSocket* server = nullptr;
        int polls = 0;
        bool close = false;
    };
    // Static because a local class's members cannot use the enclosing function's automatic
    // variables; the actor reaches the server through it.
    static Reentrant reentrant;
    class ReentrantActor : public CHttpActor {
    public:
        using CHttpActor::CHttpActor;
        void OnGet(const std::string& target) override {
            reentrant.server->Poll();
            ++reentrant.polls;
            // Close is called from inside the server's own poll.
            if (target == "/close") reentrant.server->Close();
            Respond("ok", 2);
        }
        void OnPost(const std::string&, const char*, std::uint32_t) override {}
    };
    class ReentrantFactory : public CActorFactory {
    public:
        std::unique_ptr<CActor> Create(platform::SocketHandle s, const std::string& p) override {
            return std::make_unique<ReentrantActor>(s, p);
        }
    };
    CServerSocket server(0, std::make_shared<ReentrantFactory>());
    // Clears polls and close and points at this test's server.
    reentrant = Reentrant{&server};
    server.Poll();
    RawClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.GetPort()));
    // Two pipelined requests give two OnGet calls, each polling inside the poll.
    ASSERT_TRUE(client.SendAll(Get(server.GetPort(), "/a") + Get(server.GetPort(), "/b")));
    EXPECT_EQ(test::ParseResponses(client.ReadUntil(server, test::Responses(2))).size(), 2u);
    EXPECT_EQ(reentrant.polls, 2);
    ASSERT_TRUE(client.SendAll(Get(server.GetPort(), "/close")));
    // Polls until the server stops listening, up to 200 tries of 1 ms.
    for (int i = 0; i < 200 && server.IsListening(); ++i) {
        server.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(server.IsListening());
    EXPECT_EQ(server.GetConnectionCount(), 0u);
    // The next poll listens again.
    server.Poll();
    EXPECT_TRUE(server.IsListening());
}

// A client that sends many requests at once and reads slowly: the replies
// it has not taken stay within the output bound (one reply more at most),
// its other requests wait, other clients are served meanwhile, and in the
// end every request is answered in order.
TEST(ServerSocket, PipelinedRequestsWaitWhileTheirRepliesAreNotTaken) {
    constexpr std::size_t kReply = 512 * 1024;
    // With 512 KiB per reply, the 64 requests would queue 32 MiB if nothing were held back.
    constexpr int kRequests = 64;
    class FileActor : public CHttpActor {
    public:
        using CHttpActor::CHttpActor;
        void OnGet(const std::string& target) override {
            std::string body(kReply, 'r');
            // Writing the target at the start lets the order of replies be checked.
            body.replace(0, target.size(), target);
            Respond(body.data(), static_cast<std::uint32_t>(body.size()));
        }
        void OnPost(const std::string&, const char*, std::uint32_t) override {}
    };
    class FileFactory : public CActorFactory {
    public:
        std::unique_ptr<CActor> Create(platform::SocketHandle s, const std::string& p) override {
            return std::make_unique<FileActor>(s, p);
        }
    };
    CServerSocket server(0, std::make_shared<FileFactory>());
    server.Poll();
    RawClient greedy;
    ASSERT_TRUE(greedy.Connect("127.0.0.1", server.GetPort()));
    std::string requests;
    for (int i = 0; i < kRequests; ++i) requests += Get(server.GetPort(), "/" + std::to_string(i));
    ASSERT_TRUE(greedy.SendAll(requests));
    std::size_t most = 0;
    // 300 polls about 200 microseconds apart while the client reads nothing; most keeps the
    // largest queued total seen.
    for (int i = 0; i < 300; ++i) {
        server.Poll();
        most = std::max(most, server.GetQueuedOutputBytes());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The bound is kMaxQueuedOutput plus one whole reply plus 1024 bytes for headers.
    EXPECT_LE(most, CActor::kMaxQueuedOutput + kReply + 1024);
    // Another client is answered while the first one takes nothing.
    RawClient other;
    ASSERT_TRUE(other.Connect("127.0.0.1", server.GetPort()));
    ASSERT_TRUE(other.SendAll(Get(server.GetPort(), "/other")));
    const auto answer = test::ParseResponses(other.ReadUntil(server, test::Responses(1), 5000));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].body.substr(0, 6), "/other");
    EXPECT_LE(server.GetQueuedOutputBytes(), CActor::kMaxQueuedOutput + kReply + 1024);
    // Now the first client reads everything.
    const auto responses = test::ParseResponses(greedy.ReadUntil(server, test::Responses(kRequests), 60000));
    ASSERT_EQ(responses.size(), static_cast<std::size_t>(kRequests));
    // Each reply is whole and begins with its own target, in request order.
    for (int i = 0; i < kRequests; ++i) {
        const std::string target = "/" + std::to_string(i);
        EXPECT_EQ(responses[i].body.size(), kReply);
        EXPECT_EQ(responses[i].body.substr(0, target.size()), target);
    }
}

}  // namespace
}  // namespace quenlow
