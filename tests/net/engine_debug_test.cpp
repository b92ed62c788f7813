#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "net/engine_net.h"
#include "net/process_communication.h"
#include "net_test_support.h"
#include "platform/fake/fake_debugger.h"
#include "platform/socket.h"
#include "support/child_process.h"
#include "support/engine_harness.h"

namespace quenlow {
namespace {

using test::EngineHarness;
using test::HarnessOptions;

// The engine with its real debug server and Lua: the `debug` tag starts the
// server, a client reads and runs through it while frames go on.
class EngineDebugServerTest : public ::testing::Test {
protected:
    void Start(int encoding) {
        HarnessOptions options;
        options.realNet = true;
        options.realLua = true;
        options.encoding = encoding;
        h_.reset();  // the platform of one harness at a time
        h_ = std::make_unique<EngineHarness>(options);
        port_ = test::FreeServerPort();  // the range the debug tag takes
        std::filesystem::create_directories(h_->GameDir() + "/web");
        h_->WriteFile("web/index.html", "<p>debug page</p>");
        h_->WriteScript("main.iet",
                        "[debug server=" + std::to_string(port_) + " server_root=web/]\n"
                        "[var name=t.quote data=\"say \\\"hi\\\" a\\\\b\"]\n[var name=t.jp data=日本語]\n"
                        "[call label=sub]\n[probe.exit]\n*sub\n[probe.wait time=100000000]\n");
        ASSERT_FALSE(h_->Boot());
        h_->Frames(3);
    }
    // Runs a Python client while frames go on; its output.
    std::string Client(const std::string& script) {
        test::TempDir dir;
        test::WriteFile(dir / "client.py", script);
        test::ChildProcess child;
        EXPECT_TRUE(child.Start({"/usr/bin/python3", dir / "client.py", std::to_string(port_)}));
        EXPECT_EQ(child.WaitWhile([&] { h_->Frame(); }, 30000), 0);
        return child.Output();
    }

    std::unique_ptr<EngineHarness> h_;
    std::uint16_t port_ = 0;
};

TEST_F(EngineDebugServerTest, VariablesTraceFilesAndLuaOfTheRunningGame) {
    for (int encoding : {0, 2}) {
        SCOPED_TRACE(encoding);
        Start(encoding);
        const std::string out = Client(
            "import http.client, json, sys\n"
            "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]))\n"
            "def get(t):\n"
            "  c.request('GET', t); r = c.getresponse(); return r.status, r.read().decode('utf-8')\n"
            "s, b = get('/var'); d = json.loads(b)\n"
            "print(s, d['t.quote'], d['t.jp'])\n"
            "print(get('/trace'))\n"
            "print(get('/'))\n"
            "c.request('POST', '/lua/t.f', body='t = {f = function(l) l:setHttpResponse(\"lua says \" .. 6 * 7) end}')\n"
            "r = c.getresponse(); print(r.status, r.read().decode())\n"
            "c.request('POST', '/lua/f', body='error(')\n"
            "r = c.getresponse(); print(r.status, 'unexpected symbol' in r.read().decode())\n");
        EXPECT_EQ(out,
                  "200 say \"hi\" a\\b 日本語\n"
                  "(200, 'main.iet(7): \\nmain.iet(5): \\n')\n"
                  "(200, '<p>debug page</p>')\n"
                  "200 lua says 42\n"
                  "200 True\n");
    }
}

// Lua sent to the server runs the `debug` tag that replaces the server: the
// server answering it is replaced only once its poll is over, so the request
// gets its reply and the new server answers on its own port.
TEST_F(EngineDebugServerTest, LuaThatReplacesTheServerGetsItsReply) {
    Start(2);
    const std::uint16_t next = test::FreeServerPort();
    const std::string out = Client(
        "import http.client, sys, time\n"
        "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]))\n"
        "c.request('POST', '/lua/f', body='function f(l) l:tag({\"debug\", server = \"" + std::to_string(next) +
        "\", server_root = \"web/\"}) l:setHttpResponse(\"moved\") end')\n"
        "r = c.getresponse(); print(r.status, r.read().decode())\n"
        "for i in range(200):\n"
        "  try:\n"
        "    n = http.client.HTTPConnection('127.0.0.1', " + std::to_string(next) + ", timeout=5)\n"
        "    n.request('GET', '/'); r = n.getresponse(); print(r.status, r.read().decode()); break\n"
        "  except OSError:\n"
        "    time.sleep(0.02)\n");
    EXPECT_EQ(out, "200 moved\n200 <p>debug page</p>\n");
    // The old port is closed.
    test::RawClient old;
    EXPECT_FALSE(old.Connect("127.0.0.1", port_));
}

// Whether /proc/net/tcp lists the socket of 127.0.0.1:port only as closed
// (time-wait or fin-wait-2 of a closed socket: state 06 or 05, inode 0).
bool ListedOnlyAsClosed(std::uint16_t port) {
    char end[16];
    std::snprintf(end, sizeof end, "0100007F:%04X", port);
    std::istringstream table(test::ReadFile("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // the heading
    bool closed = false;
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        in >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local != end) continue;
        if (inode != "0") return false;
        closed = closed || state == "05" || state == "06";
    }
    return closed;
}

// A process of the test's own, killed when the test ends.
struct HeldProcess {
    ~HeldProcess() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
};

// Another user's client that sends its Lua and closes before the engine
// gets to accept the connection leaves only a closed entry behind (uid 0 in
// /proc/net/tcp): the engine, here root itself, refuses the connection and
// runs none of it. The engine is held with SIGSTOP until the client is gone.
TEST_F(EngineDebugServerTest, AnotherUsersClosedConnectionRunsNoLua) {
    if (::getuid() != 0) GTEST_SKIP() << "a client of another user needs root";
    if (!test::PathExists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv";
    Start(2);
    test::TempDir dir;
    const auto writing = [](const std::string& path) {
        return "local f = io.open([[" + path + "]], 'w') f:write('ran') f:close()";
    };
    HeldProcess engine;
    engine.pid = ::fork();
    ASSERT_GE(engine.pid, 0);
    if (engine.pid == 0) {
        for (;;) {
            h_->Frame();
            ::usleep(1000);
        }
    }
    ASSERT_EQ(::kill(engine.pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(engine.pid, &status, WUNTRACED), engine.pid);
    ASSERT_TRUE(WIFSTOPPED(status));

    test::ChildProcess client;
    ASSERT_TRUE(client.Start(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
         "import socket, sys\n"
         "port = int(sys.argv[1]); body = sys.argv[2].encode()\n"
         "s = socket.create_connection(('127.0.0.1', port))\n"
         "s.sendall(b'POST /lua HTTP/1.1\\r\\nHost: 127.0.0.1:%d\\r\\nContent-Length: %d\\r\\n\\r\\n' % (port, len(body))"
         " + body)\n"
         "print(s.getsockname()[1], flush=True)\n"
         "s.close()\n",
         std::to_string(port_), writing(dir / "theirs")}));
    ASSERT_EQ(client.WaitWhile([] {}, 30000), 0);
    const int clientPort = std::atoi(client.Output().c_str());
    ASSERT_GT(clientPort, 0) << client.Output();
    // The kernel lists the client's end as closed within a moment.
    bool closed = false;
    for (int i = 0; i < 2000 && !(closed = ListedOnlyAsClosed(static_cast<std::uint16_t>(clientPort))); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(closed);

    ASSERT_EQ(::kill(engine.pid, SIGCONT), 0);
    // A request of the engine's own user, answered after the other one was
    // taken from the queue.
    test::ChildProcess curl;
    ASSERT_TRUE(curl.Start({"/usr/bin/curl", "-s", "--max-time", "20", "--data-binary", writing(dir / "ours"),
                            "http://127.0.0.1:" + std::to_string(port_) + "/lua"}));
    ASSERT_EQ(curl.WaitWhile([] {}, 30000), 0);
    EXPECT_EQ(test::ReadFile(dir / "ours"), "ran");
    EXPECT_FALSE(test::PathExists(dir / "theirs"));
}

TEST(EngineDebuggerLink, TheGameSendsItsTracePerFrameAndExitLast) {
    platform::fake::FakeDebugger debugger(CProcessCommunication::kBaseName, 65536);
    ASSERT_TRUE(debugger.IsReady());
    {
        HarnessOptions options;
        options.realNet = true;
        options.debugMode = 0;
        EngineHarness h(options);
        h.WriteScript("main.iet", "[debug mode=2 level=3]\n[debugprint data=one]\n[probe.wait time=40]\n"
                                  "[debugprint data=two]\n[probe.wait time=40]\n[probe.wait time=40]\n");
        ASSERT_FALSE(h.Boot());
        std::vector<std::string> messages;
        for (int i = 0; i < 30 && !h.Ended(); ++i) {
            h.Frame();
            std::string message;
            if (debugger.TakeMessage(&message, 0)) {
                messages.push_back(message);
                debugger.Reply("");
            }
        }
        ASSERT_GE(messages.size(), 2u);
        EXPECT_NE(messages[0].find("main.iet(2): one"), std::string::npos);
        EXPECT_EQ(messages[0].back(), '\0');
        EXPECT_NE(messages[1].find("main.iet(4): two"), std::string::npos);
    }
    std::string last;
    ASSERT_TRUE(debugger.TakeMessage(&last, 1000));
    EXPECT_EQ(last, std::string("EXIT", 5));
}

}  // namespace
}  // namespace quenlow
