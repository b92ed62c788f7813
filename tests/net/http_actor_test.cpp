/*
 * Drives CHttpActor through a real CServerSocket on loopback, using a raw client that writes exact
 * bytes and a recording actor that answers each GET or POST with its method, target and body. The
 * tests poll server_ themselves, directly or by handing it to the client's read and send helpers.
 * Served is shared by pointer between the fixture, the factory and every actor the factory
 * creates, so a test can see which requests reached OnGet or OnPost and which were refused before
 * them. Beside parsing, the tests pin down error replies, Host and Origin checks, keep-alive and
 * close, and a real Python client.
 */
#include "net/http_actor.h"

#include <gtest/gtest.h>

#include "net_test_support.h"
#include "support/child_process.h"

namespace quenlow {
namespace {

using test::ParseResponses;
using test::RawClient;
using test::Responses;

// Records what it serves and answers with it.
struct Served {
    // One entry per request that reached OnGet or OnPost, in the order served; it stays empty when
    // every request was refused.
    std::vector<std::string> requests;
    // Headers of the most recent served request, read by the tests under lower-cased names.
    CHttpActor::Headers lastHeaders;
};

// Echoes the request back as the body, so each response shows which handler ran and with what
// target and body.
class RecordingActor : public CHttpActor {
public:
    RecordingActor(platform::SocketHandle s, const std::string& peer, Served* served)
        : CHttpActor(s, peer), served_(served) {}
    void OnGet(const std::string& target) override {
        served_->requests.push_back("GET " + target);
        served_->lastHeaders = GetRequestHeaders();
        const std::string body = "GET " + target;
        Respond(body.data(), static_cast<std::uint32_t>(body.size()));
    }
    void OnPost(const std::string& target, const char* body, std::uint32_t length) override {
        // The body handed over must be followed by a NUL one byte past its length, even when the
        // body itself holds NULs.
        EXPECT_EQ(body[length], '\0');
        // A POST to /2 with body 12345 is recorded and answered as "POST /2 12345".
        const std::string reply = "POST " + target + " " + std::string(body, length);
        served_->requests.push_back(reply);
        served_->lastHeaders = GetRequestHeaders();
        Respond(reply.data(), static_cast<std::uint32_t>(reply.size()));
    }

private:
    Served* served_;
};

// Each accepted connection gets a new RecordingActor sharing the same Served.
class RecordingFactory : public CActorFactory {
public:
    explicit RecordingFactory(Served* served) : served_(served) {}
    std::unique_ptr<CActor> Create(platform::SocketHandle s, const std::string& peer) override {
        return std::make_unique<RecordingActor>(s, peer, served_);
    }
    std::string RefusalReply() override { return CHttpActor::BusyReply(); }

private:
    Served* served_;
};

class HttpActorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // IsListening is checked after a first Poll; port 0 leaves the choice of port to the
        // system, and GetPort reports it for host_.
        server_.Poll();
        ASSERT_TRUE(server_.IsListening());
        host_ = "127.0.0.1:" + std::to_string(server_.GetPort());
    }
    std::unique_ptr<RawClient> Connect() {
        auto c = std::make_unique<RawClient>();
        EXPECT_TRUE(c->Connect("127.0.0.1", server_.GetPort()));
        return c;
    }
    // host_ names loopback and the server's own port, a Host the actor accepts; a wrong host or
    // port, or none, gets 403 in the tests below.
    std::string Get(const std::string& target, const std::string& extra = "") const {
        return "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra + "\r\n";
    }
    // Content-Length is the body's byte count, so bodies built with explicit lengths count their
    // NULs too.
    std::string Post(const std::string& target, const std::string& body, const std::string& extra = "") const {
        return "POST " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
    }

    // Declared before server_, so it is built first and outlives the factory that holds its
    // address.
    Served served_;
    CServerSocket server_{0, std::make_shared<RecordingFactory>(&served_)};
    std::string host_;
};

TEST_F(HttpActorTest, RequestsSplitAtEveryByteAreParsedWhole) {
    // A NUL and a CRLF inside the body check that the body is measured by Content-Length and not
    // scanned for line ends.
    const std::string body("a\0b\r\nc", 6);
    const std::string request = Get("/first?x=1") + Post("/second", body);
    auto client = Connect();
    // Every cut point from one byte to one short of the whole; the three polls between the halves
    // let the server read the first part and hold it.
    for (std::size_t split = 1; split < request.size(); ++split) {
        SCOPED_TRACE(split);
        client->ClearReceived();
        ASSERT_TRUE(client->SendAll(request.substr(0, split)));
        for (int i = 0; i < 3; ++i) server_.Poll();
        ASSERT_TRUE(client->SendAll(request.substr(split)));
        const auto responses = ParseResponses(client->ReadUntil(server_, Responses(2)));
        ASSERT_EQ(responses.size(), 2u);
        EXPECT_EQ(responses[0].statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(responses[0].body, "GET /first?x=1");
        EXPECT_EQ(responses[1].body, "POST /second " + body);
        EXPECT_EQ(responses[1].headers.at("connection"), "Keep-Alive");
    }
    // Two requests per split, and a request of N bytes has N - 1 splits, hence 2 * (N - 1)
    // recorded.
    EXPECT_EQ(served_.requests.size(), 2 * (request.size() - 1));
}

TEST_F(HttpActorTest, PipelinedRequestsAreAnsweredInOrder) {
    auto client = Connect();
    // The third method is lower case yet still reaches OnGet; all three go out in one write and
    // are answered in order.
    ASSERT_TRUE(client->SendAll(Get("/1") + Post("/2", "12345") + "get /3 HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n"));
    const auto responses = ParseResponses(client->ReadUntil(server_, Responses(3)));
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[0].body, "GET /1");
    EXPECT_EQ(responses[1].body, "POST /2 12345");
    EXPECT_EQ(responses[2].body, "GET /3");
}

TEST_F(HttpActorTest, ABodyInPiecesIsPostedOnce) {
    auto client = Connect();
    ASSERT_TRUE(client->SendAll("POST /p HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 5\r\n\r\nab"));
    // Only two of the five body bytes are sent, so five polls must not call OnPost yet.
    for (int i = 0; i < 5; ++i) server_.Poll();
    EXPECT_TRUE(served_.requests.empty());
    // The rest of the body and the next request share one write; the body ends at its fifth byte
    // and the GET is parsed from what follows.
    ASSERT_TRUE(client->SendAll("cde" + Get("/next")));
    const auto responses = ParseResponses(client->ReadUntil(server_, Responses(2)));
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(served_.requests, (std::vector<std::string>{"POST /p abcde", "GET /next"}));
}

TEST_F(HttpActorTest, FoldedHeadersAreJoined) {
    auto client = Connect();
    // The continuation line starting with space and tab joins its value directly, giving ab, and
    // x-other loses the spaces around v.
    ASSERT_TRUE(client->SendAll(Get("/f", "X-Fold: a\r\n \t b\r\nX-Other:   v  \r\n")));
    client->ReadUntil(server_, Responses(1));
    EXPECT_EQ(served_.lastHeaders.at("x-fold"), "ab");
    EXPECT_EQ(served_.lastHeaders.at("x-other"), "v");
}

TEST_F(HttpActorTest, ExpectContinueIsAnswered) {
    auto client = Connect();
    ASSERT_TRUE(client->SendAll("POST /e HTTP/1.1\r\nHost: " + host_ +
                                "\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
    // The interim reply comes before any body byte is sent, so the server answers Expect on the
    // head alone.
    const std::string interim =
        client->ReadUntil(server_, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(client->SendAll("xyz"));
    // The received text still holds the 100 Continue, so the POST's answer is the second response.
    const auto responses = ParseResponses(client->ReadUntil(server_, Responses(2)));
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[1].body, "POST /e xyz");
}

TEST_F(HttpActorTest, BadRequestsGetAnErrorAndAClose) {
    const std::string port = std::to_string(server_.GetPort());
    // DELETE with no Host gets 405, not 403, so the method is judged before the Host;
    // Content-Length must be plain decimal digits, given once, and a POST without it gets 411 even
    // when chunked; Host and Origin must name loopback with the server's port, and an Origin of
    // null or with more text after the port is refused.
    struct Case {
        std::string request;
        const char* status;
    } cases[] = {
        {"PUT / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", "405 Method Not Allowed"},
        {"DELETE /x HTTP/1.1\r\n\r\n", "405 Method Not Allowed"},
        {"POST / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", "411 Length Required"},
        {"POST / HTTP/1.1\r\nHost: " + host_ + "\r\nTransfer-Encoding: chunked\r\n\r\n", "411 Length Required"},
        {"POST / HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 5x\r\n\r\n12345", "400 Bad Request"},
        {"POST / HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: +5\r\n\r\n12345", "400 Bad Request"},
        {"POST / HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 0x5\r\n\r\n12345", "400 Bad Request"},
        {"POST / HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n123456",
         "400 Bad Request"},
        {"POST / HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 16777217\r\n\r\n", "413 Payload Too Large"},
        {"GET / HTTP/1.1\r\nHost: " + host_ + "\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
         "431 Request Header Fields Too Large"},
        {"GET / HTTP/1.1\rHost: x\r\n\r\n", "400 Bad Request"},
        {"GET /\r\n\r\n", "400 Bad Request"},
        {"GET / XYZ/1.1\r\nHost: " + host_ + "\r\n\r\n", "400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", "403 Forbidden"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "403 Forbidden"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "403 Forbidden"},
        {"GET / HTTP/1.1\r\n\r\n", "403 Forbidden"},
        {Post("/lua/f", "os.exit()", "Origin: http://evil.example\r\n"), "403 Forbidden"},
        {Post("/lua/f", "os.exit()", "Origin: null\r\n"), "403 Forbidden"},
        {Post("/lua/f", "x", "Origin: http://127.0.0.1:" + port + ".evil.example\r\n"), "403 Forbidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 80));
        // Each case gets a fresh connection, since every refusal closes its own.
        auto client = Connect();
        ASSERT_TRUE(client->SendAll(c.request, &server_));
        // A predicate that is never satisfied keeps reading until the helper stops, which the next
        // line expects to be the server's close.
        client->ReadUntil(server_, [](const std::string&) { return false; });
        EXPECT_TRUE(client->IsClosed());
        const auto responses = ParseResponses(client->Received());
        ASSERT_EQ(responses.size(), 1u) << client->Received();
        EXPECT_EQ(responses[0].statusLine, std::string("HTTP/1.1 ") + c.status);
        EXPECT_EQ(responses[0].headers.at("connection"), "close");
        EXPECT_EQ(responses[0].headers.at("content-type"), "text/plain; charset=utf-8");
    }
    // None of the refused requests reached the actor.
    EXPECT_TRUE(served_.requests.empty());
}

TEST_F(HttpActorTest, LoopbackHostsAndOriginsAreServed) {
    const std::string port = std::to_string(server_.GetPort());
    // Host matching ignores case and accepts bracketed IPv6 loopback; an Origin naming the same
    // host and port is served too.
    for (const std::string& host : {"127.0.0.1:" + port, "LOCALHOST:" + port, "[::1]:" + port}) {
        auto client = Connect();
        ASSERT_TRUE(client->SendAll("POST /o HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                                    "\r\nContent-Length: 1\r\n\r\nk"));
        const auto responses = ParseResponses(client->ReadUntil(server_, Responses(1)));
        ASSERT_EQ(responses.size(), 1u) << host;
        EXPECT_EQ(responses[0].statusLine, "HTTP/1.1 200 OK");
    }
}

TEST_F(HttpActorTest, ConnectionCloseClosesAfterTheReply) {
    // Both an explicit Connection: close and an HTTP/1.0 request without keep-alive close after
    // one reply, so the pipelined /ignored is never answered.
    for (const std::string& request : {Get("/c", "Connection: close\r\n"),
                                       "GET /c HTTP/1.0\r\nHost: " + host_ + "\r\n\r\n" + Get("/ignored")}) {
        auto client = Connect();
        ASSERT_TRUE(client->SendAll(request));
        client->ReadUntil(server_, [](const std::string&) { return false; });
        EXPECT_TRUE(client->IsClosed());
        const auto responses = ParseResponses(client->Received());
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].headers.at("connection"), "close");
        EXPECT_EQ(responses[0].body, "GET /c");
    }
    // HTTP/1.0 with keep-alive stays open.
    auto client = Connect();
    ASSERT_TRUE(client->SendAll("GET /k HTTP/1.0\r\nHost: " + host_ + "\r\nConnection: keep-alive\r\n\r\n"));
    client->ReadUntil(server_, Responses(1));
    EXPECT_FALSE(client->IsClosed());
}

TEST_F(HttpActorTest, PythonsHttpClientKeepsItsConnection) {
    test::TempDir dir;
    test::WriteFile(dir / "client.py",
                    "import http.client, sys\n"
                    "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]))\n"
                    "for i in range(3):\n"
                    "    c.request('GET', '/k%d' % i)\n"
                    "    r = c.getresponse()\n"
                    "    print(r.status, r.reason, r.getheader('Content-Type'), r.read().decode())\n"
                    "c.request('POST', '/p', body=b'x' * 70000)\n"
                    "r = c.getresponse()\n"
                    "print(r.status, len(r.read()))\n");
    test::ChildProcess child;
    ASSERT_TRUE(child.Start({"/usr/bin/python3", dir / "client.py", std::to_string(server_.GetPort())}));
    // The server is polled on each wait turn, with 20000 as the limit given to WaitWhile.
    EXPECT_EQ(child.WaitWhile([&] { server_.Poll(); }, 20000), 0);
    // Respond's replies carry text/html, and the POST's answer is "POST /p " plus the body: 8 +
    // 70000 = 70008 bytes.
    EXPECT_EQ(child.Output(),
              "200 OK text/html GET /k0\n200 OK text/html GET /k1\n200 OK text/html GET /k2\n200 70008\n");
    // After the client exits, up to about a thousand one-millisecond turns for the server to see
    // the close and drop the connection.
    for (int i = 0; i < 1000 && server_.GetConnectionCount() != 0; ++i) {
        server_.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(server_.GetConnectionCount(), 0u);
}

TEST(HttpDate, IsFormattedAsRfc7231Says) {
    // 2024-01-07 08:05:09 UTC, a Sunday.
    EXPECT_EQ(FormatHttpDate(1704614709), "Sun, 07 Jan 2024 08:05:09 GMT");
    // Time zero is the epoch, a Thursday, with every field zero-padded.
    EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
}  // namespace quenlow
