/*
 * Tests CHttpSocket, the HTTP client, against a Python test server that each test starts on its
 * own port, and in three tests against an address that refuses, cannot be resolved or never
 * accepts. Most checks go through Fetch, which returns the body, status and headers, or on failure
 * the stage and code; a few drive a CHttpSocket by hand with SendRequest, then Send,
 * ReceiveResponse or test::Drive, each returning true on failure. Bodies are compared with Pattern
 * or with curl's output, downloads with the files left in a temporary folder, and timeouts are
 * reached by moving a FakeClock rather than by waiting.
 */
#include "net/http_socket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/strings.h"
#include "net/client_socket.h"
#include "net_test_support.h"
#include "platform/fake/fake_clock.h"
#include "platform/replace_file.h"
#include "platform/socket.h"
#include "support/child_process.h"
#include "support/test_util.h"

namespace quenlow {
namespace {

using test::Fetch;
using test::FetchResult;

// Byte i is i mod 256, so Pattern(3) is bytes 0, 1, 2 and Pattern(257) ends with 255, 0; the
// server's /len bodies are checked against it.
std::string Pattern(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i & 255);
    return out;
}

class HttpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts its own server process; the port is kept as text since it goes straight
        // into URLs.
        port_ = test::StartPythonServer(server_, "net/http_test_server.py", {});
        ASSERT_FALSE(port_.empty()) << "the test server did not start";
    }
    std::string Url(const std::string& target) const { return "http://127.0.0.1:" + port_ + target; }
    std::string Url6(const std::string& target) const { return "http://[::1]:" + port_ + target; }
    // curl's body for the same URL (following redirects like the client).
    std::string Curl(const std::string& url) {
        std::string out;
        // The exit status is ignored: a failed curl leaves out empty, which then fails the
        // comparison with any nonempty body. At most ten redirects, as the client allows.
        test::RunCommand("curl -s -L --max-redirs 10 " + test::ShellQuote(url), &out);
        return out;
    }

    test::ChildProcess server_;
    std::string port_;
};

TEST_F(HttpSocketTest, BodiesEqualCurls) {
    // Empty and one-byte bodies, lengths either side of 4096, a 3000000-byte body, bodies without
    // a length, redirects and interim responses, each compared with curl.
    for (const char* target : {"/len?n=0", "/len?n=1", "/len?n=4095", "/len?n=4096", "/len?n=3000000", "/chunked",
                               "/toclose", "/chain/3", "/r/301?to=/len%3Fn%3D10", "/drip", "/continue", "/repeat"}) {
        SCOPED_TRACE(target);
        const FetchResult r = Fetch(Url(target));
        ASSERT_FALSE(r.failed) << r.stage;
        EXPECT_EQ(r.body, Curl(Url(target)));
    }
    // Agreeing with curl is not proof on its own, so two bodies are also checked against Pattern,
    // one over IPv6.
    EXPECT_EQ(Fetch(Url("/len?n=3000000")).body, Pattern(3000000));
    EXPECT_EQ(Fetch(Url6("/len?n=5000")).body, Pattern(5000));
}

// Bodies without a length grow their buffer as they arrive, through many
// receives of a buffer that has reached its largest size.
TEST_F(HttpSocketTest, LargeBodiesWithoutALengthArriveWhole) {
    for (const char* target : {"/chunked?n=5000000", "/toclose?n=5000000", "/chunked?n=65536", "/toclose?n=65537"}) {
        SCOPED_TRACE(target);
        const FetchResult r = Fetch(Url(target));
        ASSERT_FALSE(r.failed) << r.stage;
        // The size is the number after '=', e.g. 65537 for /toclose?n=65537; EXPECT_TRUE keeps
        // gtest from printing two multi-megabyte strings on a mismatch.
        EXPECT_TRUE(r.body == Pattern(static_cast<std::size_t>(std::atol(std::strchr(target, '=') + 1))));
    }
}

TEST_F(HttpSocketTest, ChunkedBodiesSkipExtensionsAndTrailers) {
    const FetchResult r = Fetch(Url("/chunked"));
    ASSERT_FALSE(r.failed);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, Pattern(3000));
}

TEST_F(HttpSocketTest, TransferEncodingIsReadWithoutRegardToCase) {
    EXPECT_EQ(Fetch(Url("/te?v=Chunked")).body, "hello");
    // A coding list ending in chunked, in any case, is read as chunked; gzip alone fails at its
    // own stage.
    EXPECT_EQ(Fetch(Url("/te?v=gzip,%20CHUNKED")).body, "hello");
    const FetchResult other = Fetch(Url("/te?v=gzip"));
    EXPECT_TRUE(other.failed);
    EXPECT_EQ(other.stage, CHttpSocket::STAGE_TRANSFER_ENCODING);
}

TEST_F(HttpSocketTest, RedirectsAreFollowedWithAbsoluteAndRelativeLocations) {
    const std::string absolute = "http://127.0.0.1:" + port_ + "/len?n=7";
    const std::string absolute6 = "http://[::1]:" + port_ + "/len?n=7";
    for (const char* code : {"301", "302", "303", "307"}) {
        for (const std::string& to : {absolute, absolute6, std::string("/len?n=7"), std::string("../len?n=7"),
                                      std::string("//127.0.0.1:" + port_ + "/len?n=7")}) {
            SCOPED_TRACE(std::string(code) + " " + to);
            // UrlEncode keeps the location, with its own query, as one value of to.
            const FetchResult r = Fetch(Url("/r/" + std::string(code) + "?to=" + UrlEncode(to)));
            ASSERT_FALSE(r.failed) << r.stage;
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, Pattern(7));
        }
    }
}

TEST_F(HttpSocketTest, TenRedirectsAreFollowedAndTheEleventhFails) {
    const FetchResult ten = Fetch(Url("/chain/10"));
    ASSERT_FALSE(ten.failed) << ten.stage;
    EXPECT_EQ(ten.body, "end");
    // One hop more than ten fails rather than returning the last redirect.
    const FetchResult eleven = Fetch(Url("/chain/11"));
    EXPECT_TRUE(eleven.failed);
    EXPECT_EQ(eleven.stage, CHttpSocket::STAGE_REDIRECTS);
}

TEST_F(HttpSocketTest, RedirectsToOtherSchemesAreRefused) {
    // Only plain http is followed; 99999 is above 65535, so the third location is refused at the
    // same stage.
    for (const char* to : {"https://127.0.0.1/x", "ftp://127.0.0.1/x", "http://127.0.0.1:99999/x"}) {
        SCOPED_TRACE(to);
        const FetchResult r = Fetch(Url("/r/302?to=" + UrlEncode(to)));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.stage, CHttpSocket::STAGE_REDIRECT_TARGET);
    }
}

TEST_F(HttpSocketTest, ARedirectAnsweringAPostIsTheResponse) {
    const std::string body = "a=1";
    // A POST is not sent on to the new location: the 302 itself, with its body, is the result.
    const FetchResult r = Fetch(Url("/r/302?to=/len%3Fn%3D3"), &body);
    ASSERT_FALSE(r.failed);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.body, "moved");
}

TEST_F(HttpSocketTest, BodilessStatusesAndInterimResponses) {
    for (int status : {204, 304}) {
        const FetchResult r = Fetch(Url("/status/" + std::to_string(status)));
        ASSERT_FALSE(r.failed);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.length, 0u);
    }
    // The interim 100 response is passed over and the final 200 is returned.
    const FetchResult r = Fetch(Url("/continue"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "after continue");
}

TEST_F(HttpSocketTest, MalformedAndOversizedResponsesFail) {
    struct Case {
        const char* target;
        int stage;
    } cases[] = {
        {"/cut", CHttpSocket::STAGE_CLOSED_EARLY},
        {"/hugehead", CHttpSocket::STAGE_HEAD_TOO_LARGE},
        {"/conflict", CHttpSocket::STAGE_CONTENT_LENGTH},
        {"/len?n=67108865", CHttpSocket::STAGE_BODY_TOO_LARGE},
    };
    // A body cut short, a head too large, conflicting lengths and a length over what the client
    // takes each fail at their own stage.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const FetchResult r = Fetch(Url(c.target));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.stage, c.stage);
    }
}

TEST_F(HttpSocketTest, RepeatedHeadersAreJoined) {
    const FetchResult r = Fetch(Url("/repeat"));
    ASSERT_FALSE(r.failed);
    // Repeated headers are joined with a comma and a space under their lower-cased name.
    EXPECT_EQ(r.headers.at("x-a"), "1, 2, 3");
}

TEST_F(HttpSocketTest, TheServerSeesTargetHostAgentAndHeadersAsSent) {
    const std::map<std::string, std::string> extra = {{"X-First", "1"}, {"X-Second", "two words"}};
    for (const std::string& base : {Url(""), Url6("")}) {
        // The fragment is dropped from the target sent, while the query, %20 included, goes as
        // written.
        const FetchResult r = Fetch(base + "/echo?a=1&b=%20#fragment", nullptr, extra);
        ASSERT_FALSE(r.failed) << r.stage;
        const std::string script =
            "import json,sys\n"
            "d=json.loads(sys.stdin.read())\n"
            "print(d['method'], d['target'])\n"
            "for k,v in d['headers']: print(k+'='+v)\n";
        const std::string out = test::RunPython(script, r.body);
        const std::string host = base.substr(7);
        // The fixed headers come first in this order, then the extra ones in the std::map's key
        // order.
        EXPECT_EQ(out, "GET /echo?a=1&b=%20\nHost=" + host + "\nUser-Agent=" + CHttpSocket::kUserAgent +
                           "\nConnection=Keep-Alive\nCache-Control=no-cache\nX-First=1\nX-Second=two words\n");
    }
}

TEST_F(HttpSocketTest, PostBodiesArriveWhole) {
    std::string body = Pattern(300000);
    // The server echoes the body as hex in JSON; both sides are hashed with SHA-256, so 300000
    // bytes are compared as one digest.
    const FetchResult r = Fetch(Url("/echo"), &body);
    ASSERT_FALSE(r.failed);
    const std::string out = test::RunPython(
        "import json,sys,hashlib\n"
        "d=json.loads(sys.stdin.read())\n"
        "print(d['method'], hashlib.sha256(bytes.fromhex(d['body'])).hexdigest())\n",
        r.body);
    const std::string expected = test::RunPython("import sys,hashlib\nprint(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())\n", body);
    EXPECT_EQ(out, "POST " + expected);
}

TEST_F(HttpSocketTest, AConnectionIsReusedForTheNextRequest) {
    // One socket for every request below; SendRequest returns false on success.
    CHttpSocket socket("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port_)));
    // An empty body between sized ones on one connection, so a byte left over from one response
    // would spoil the next.
    for (int n : {10, 20000, 0, 5}) {
        ASSERT_FALSE(socket.SendRequest("/len?n=" + std::to_string(n), nullptr, 0));
        const FetchResult r = test::Drive(socket);
        ASSERT_FALSE(r.failed) << r.stage;
        EXPECT_EQ(r.body, Pattern(static_cast<std::size_t>(n)));
    }
    ASSERT_FALSE(socket.SendRequest("/close", nullptr, 0));
    EXPECT_EQ(test::Drive(socket).body, "closing");
    // After /close the socket is disconnected, yet the next SendRequest succeeds and the body
    // comes over a new connection.
    EXPECT_FALSE(socket.IsConnected());
    ASSERT_FALSE(socket.SendRequest("/len?n=3", nullptr, 0));
    EXPECT_EQ(test::Drive(socket).body, Pattern(3));
}

TEST_F(HttpSocketTest, DownloadsAreRenamedIntoPlaceWhenComplete) {
    test::TempDir dir;
    // The sub folder is not there yet; the download makes it and leaves only file.bin inside.
    const std::string target = dir / "sub/file.bin";
    FetchResult r = Fetch(Url("/len?n=200000"), nullptr, {}, target);
    ASSERT_FALSE(r.failed) << r.stage;
    EXPECT_EQ(r.length, 200000u);
    EXPECT_EQ(test::ReadFile(target), Pattern(200000));
    EXPECT_EQ(test::NamesIn(dir / "sub"), std::vector<std::string>{"file.bin"});

    // An empty body still creates its file.
    r = Fetch(Url("/len?n=0"), nullptr, {}, dir / "empty.bin");
    ASSERT_FALSE(r.failed) << r.stage;
    EXPECT_TRUE(test::PathExists(dir / "empty.bin"));
    EXPECT_EQ(test::ReadFile(dir / "empty.bin"), "");

    // A failed download leaves the old file alone.
    test::WriteFile(dir / "old.bin", "old");
    r = Fetch(Url("/cut"), nullptr, {}, dir / "old.bin");
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(test::ReadFile(dir / "old.bin"), "old");
    // The failed download left no temporary file behind.
    EXPECT_EQ(test::NamesIn(dir.Path()), (std::vector<std::string>{"empty.bin", "old.bin", "sub"}));

    // So does one stopped half way, its socket dropped.
    {
        CHttpSocket socket("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port_)));
        socket.SetNonBlocking();
        // Name and folder are given apart; the temporary file is written into the same folder.
        socket.SetDownloadPath("old.bin", dir.Path());
        // The gate's key is never opened here, so the body stops part way and the download stays
        // unfinished.
        ASSERT_FALSE(socket.SendRequest("/gate?n=1000&fill=x&key=never", nullptr, 0));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool done = false;
        // A fourth name beside empty.bin, old.bin and sub is the temporary file; ReceiveResponse
        // returns true only on failure.
        while (test::NamesIn(dir.Path()).size() < 4 && std::chrono::steady_clock::now() < end) {
            ASSERT_FALSE(socket.ReceiveResponse(nullptr, nullptr, &done));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        EXPECT_EQ(test::NamesIn(dir.Path()).size(), 4u) << "the half body is written";
    }
    // Destroying the socket mid-download removed its temporary file and left old.bin as it was.
    EXPECT_EQ(test::ReadFile(dir / "old.bin"), "old");
    EXPECT_EQ(test::NamesIn(dir.Path()), (std::vector<std::string>{"empty.bin", "old.bin", "sub"}));
}

namespace {
// -1 matches no step, so the hook fails nothing unless a test sets it.
int g_downloadFaultStep = -1;
bool FailTheDownloadStep(int step) { return step == g_downloadFaultStep; }
}  // namespace

// A download reaches the disk before it takes its file's name: where that
// flush or the rename fails, the download fails, the old file stays as it
// was and no temporary file is left.
TEST_F(HttpSocketTest, ADownloadIsPutInPlaceOnlyOnceOnTheDisk) {
    for (const int step : {int{platform::REPLACE_SYNC_FILE}, int{platform::REPLACE_RENAME}}) {
        SCOPED_TRACE(step);
        test::TempDir dir;
        test::WriteFile(dir / "old.bin", "old");
        g_downloadFaultStep = step;
        platform::SetReplaceFaultHook(FailTheDownloadStep);
        const FetchResult r = Fetch(Url("/len?n=5000"), nullptr, {}, dir / "old.bin");
        // The hook is cleared straight after the fetch and before any assertion, so later tests
        // replace files normally.
        platform::SetReplaceFaultHook(nullptr);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.stage, CHttpSocket::STAGE_DOWNLOAD);
        EXPECT_EQ(test::ReadFile(dir / "old.bin"), "old");
        EXPECT_EQ(test::NamesIn(dir.Path()), std::vector<std::string>{"old.bin"});
    }
}

// Two downloads of one name into one folder at once: each writes a
// temporary file of its own, no more open than the file it replaces,
// neither fails, and the target ends as one of the two bodies, whole.
TEST_F(HttpSocketTest, TwoDownloadsOfOneNameNeitherFailNorMix) {
    test::TempDir dir;
    const std::string target = dir / "s21_tile.png";
    test::WriteFile(target, "old");
    // The target is narrowed to 0600 so the temporary files can be checked against its mode.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    constexpr std::size_t kSize = 300000;
    // One download polled by step: over once it has failed, keeping its stage, or finished,
    // keeping its length.
    struct Download {
        std::unique_ptr<CHttpSocket> socket;
        bool over = false;
        bool failed = false;
        int stage = 0;
        std::uint64_t length = 0;
    } downloads[2];
    const char* const fills[2] = {"a", "b"};
    for (int i = 0; i < 2; ++i) {
        downloads[i].socket = std::make_unique<CHttpSocket>("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port_)));
        CHttpSocket& socket = *downloads[i].socket;
        socket.SetNonBlocking();
        socket.SetDownloadPath("s21_tile.png", dir.Path());
        // Both use gate key k, so both stop part way until /open?key=k is fetched.
        const std::string gated = "/gate?n=" + std::to_string(kSize) + "&fill=" + fills[i] + "&key=k";
        ASSERT_FALSE(socket.SendRequest(gated, nullptr, 0));
    }
    const auto step = [](Download& d) {
        if (d.over) return;
        bool done = false;
        std::uint64_t length = 0;
        // True means failure; done with a false return means the whole response is in.
        if (d.socket->ReceiveResponse(nullptr, &length, &done)) {
            d.over = d.failed = true;
            d.stage = d.socket->GetErrorStage();
        } else if (done) {
            d.over = true;
            d.length = length;
        }
    };
    // Every entry in the folder but the target: the temporary files of downloads still in
    // progress.
    const auto others = [&] {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path() != target) out.push_back(entry.path());
        return out;
    };
    // Both are half way, each with its own file beside the target.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Stops once both temporaries exist, or early if either download ends or ten seconds pass, so
    // the size check below fails instead of hanging.
    while (others().size() < 2 && !downloads[0].over && !downloads[1].over && std::chrono::steady_clock::now() < end) {
        step(downloads[0]);
        step(downloads[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const std::vector<std::string> temporary = others();
    EXPECT_EQ(temporary.size(), 2u);
    for (const std::string& path : temporary) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Masking with 07777 keeps only the permission bits, so each temporary must carry 0600
        // exactly.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    }
    // Then both go on to their ends.
    ASSERT_FALSE(Fetch(Url("/open?key=k")).failed);
    end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(downloads[0].over && downloads[1].over) && std::chrono::steady_clock::now() < end) {
        step(downloads[0]);
        step(downloads[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (const Download& d : downloads) {
        EXPECT_TRUE(d.over);
        EXPECT_FALSE(d.failed) << d.stage;
        EXPECT_EQ(d.length, kSize);
    }
    const std::string body = test::ReadFile(target);
    // Either whole body may win but never a mix; the message counts the a bytes to show one.
    EXPECT_TRUE(body == std::string(kSize, 'a') || body == std::string(kSize, 'b'))
        << body.size() << " bytes, " << std::count(body.begin(), body.end(), 'a') << " of them a";
    EXPECT_TRUE(others().empty());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The replacing file keeps the target's 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(HttpSocketTest, AResetDuringALargePostFails) {
    // 8 << 20 is 8388608 bytes; the server resets mid-upload, and the failure must come from that
    // reset, not a timeout.
    std::string body(8 << 20, 'x');
    const FetchResult r = Fetch(Url("/rst"), &body);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.timedOut);
}

TEST_F(HttpSocketTest, ASilentServerTimesOutOnTheClock) {
    platform::fake::FakeClock clock;
    CHttpSocket socket("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port_)));
    ASSERT_FALSE(socket.SendRequest("/silent", nullptr, 0));
    bool advanced = false;
    // Once the request is out and connected, the clock jumps to one ms short of the receive
    // timeout and then moves 1 ms per call, so the timeout comes from FakeClock and not from real
    // waiting.
    const FetchResult r = test::Drive(socket, 10000, [&] {
        if (socket.PendingSendBytes() == 0 && socket.IsConnected() && !advanced) {
            clock.Advance(CClientSocket::kReceiveTimeoutMs - 1);
            advanced = true;
        } else if (advanced) {
            clock.Advance(1);
        }
    });
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.stage, CClientSocket::STAGE_RECEIVE);
    EXPECT_EQ(r.code, platform::kWsaETimedOut);
}

TEST_F(HttpSocketTest, RequestsWithLineBreaksAreRefused) {
    CHttpSocket socket("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port_)));
    // A CRLF in the target is refused before anything is sent.
    EXPECT_TRUE(socket.SendRequest("/x\r\nEvil: 1", nullptr, 0));
    EXPECT_EQ(socket.GetErrorStage(), CHttpSocket::STAGE_REQUEST_REFUSED);
    // A NUL in a header value and a LF in a header name are refused alike, and nothing is left
    // queued for sending.
    socket.SetHeaders({{"X-A", std::string("a\0b", 3)}});
    EXPECT_TRUE(socket.SendRequest("/x", nullptr, 0));
    socket.SetHeaders({{"X-A\n", "a"}});
    EXPECT_TRUE(socket.SendRequest("/x", nullptr, 0));
    EXPECT_EQ(socket.PendingSendBytes(), 0u);
}

// ---------------------------------------------------------------------------
// Without a test server

TEST(HttpSocketConnect, ARefusedConnectionReportsTheStageAndCode) {
    // Asks the support code for an unused port, so the connection is refused.
    const std::uint16_t port = test::FreePort();
    ASSERT_NE(port, 0);

    const FetchResult r = Fetch("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_TRUE(r.failed);
    // The refusal surfaces at the pending-connect stage, with the connection-refused code.
    EXPECT_EQ(r.stage, CClientSocket::STAGE_CONNECT_PENDING);
    EXPECT_EQ(r.code, platform::kWsaEConnRefused);
}

TEST(HttpSocketConnect, AnUnknownHostFailsTheLookup) {
    // The .invalid name never resolves; a 30000 limit gives the lookup time, and the code may be
    // any of three lookup errors depending on the resolver.
    const FetchResult r = Fetch("http://no-such-host.invalid/", nullptr, {}, std::string(), 30000);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.stage, CClientSocket::STAGE_LOOKUP);
    EXPECT_TRUE(r.code == platform::kWsaHostNotFound || r.code == platform::kWsaTryAgain ||
                r.code == platform::kWsaNoData)
        << r.code;
}

TEST(HttpSocketConnect, AConnectionThatNeverCompletesTimesOutOnTheClock) {
    // A listener that accepts nothing, its queue filled: further connection
    // attempts stay unanswered.
    platform::SocketAddress address;
    platform::NumericAddress("127.0.0.1", 0, &address);
    int error = 0;
    // Backlog 0 plus four connects that are never accepted fill the listener's queue.
    const platform::SocketHandle listener = platform::ListenSocket(address, 0, &error);
    ASSERT_NE(listener, platform::kNoSocket);
    const std::uint16_t port = platform::LocalPort(listener);
    platform::NumericAddress("127.0.0.1", port, &address);
    std::vector<platform::SocketHandle> fillers;
    for (int i = 0; i < 4; ++i) {
        const platform::SocketHandle f = platform::OpenStreamSocket(address, &error);
        platform::ConnectSocket(f, address);
        fillers.push_back(f);
    }
    // A short pause lets the fillers' connects reach the listener before the test socket tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    platform::fake::FakeClock clock;
    CHttpSocket socket("127.0.0.1", port);
    ASSERT_FALSE(socket.SendRequest("/", nullptr, 0));
    // Send returns false while the connect is still pending.
    EXPECT_FALSE(socket.Send());
    EXPECT_FALSE(socket.IsConnected());
    // Moving the fake clock by the whole connect timeout makes the next Send fail with the
    // timed-out code.
    clock.Advance(CClientSocket::kConnectTimeoutMs);
    EXPECT_TRUE(socket.Send());
    EXPECT_EQ(socket.GetErrorStage(), CClientSocket::STAGE_CONNECT_PENDING);
    EXPECT_EQ(socket.GetErrorCode(), platform::kWsaETimedOut);
    for (platform::SocketHandle f : fillers) platform::CloseSocket(f);
    platform::CloseSocket(listener);
}

}  // namespace
}  // namespace quenlow
