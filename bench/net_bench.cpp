// Network: the HTTP server actor under wrk against Python's http.server,
// a server poll with idle connections, and large downloads against curl.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "net/http_actor.h"
#include "net/http_socket.h"
#include "net/server_socket.h"
#include "platform/socket.h"
#include "support/child_process.h"
#include "support/test_util.h"

using namespace quenlow;

namespace {

// Answers every GET with one fixed 1 KiB body, keeping the connection.
class FixedReplyActor : public CHttpActor {
public:
    using CHttpActor::CHttpActor;
    // The body and header list are function statics, built on the first GET and reused for every
    // later reply, so each response carries the same 1024 bytes of 'x'.
    void OnGet(const std::string&) override {
        static const std::string body(1024, 'x');
        static const Headers headers = {{"Content-Type", "text/plain"}};
        WriteResponse("200 OK", body.data(), static_cast<std::uint32_t>(body.size()), true, &headers);
    }
    // POSTs are ignored and nothing is written back; the wrk runs here send only GETs.
    void OnPost(const std::string&, const char*, std::uint32_t) override {}
};

class FixedReplyFactory : public CActorFactory {
public:
    // Called for each accepted connection, which gets its own reply actor holding that socket and
    // peer name.
    std::unique_ptr<CActor> Create(platform::SocketHandle socket, const std::string& peer) override {
        return std::make_unique<FixedReplyActor>(socket, peer);
    }
};

// Both fields stay 0 when wrk's output lacks the matching line.
struct WrkResult {
    double requestsPerSecond = 0;
    long socketErrors = 0;
};

// wrk -t2 -c16 -d<seconds>s against the URL while poll() runs in this thread.
WrkResult RunWrk(const std::string& url, int seconds, const std::function<void()>& poll) {
    test::ChildProcess wrk;
    wrk.Start({"/usr/bin/wrk", "-t2", "-c16", "-d" + std::to_string(seconds) + "s", url});
    // The limit is (seconds + 20) * 1000, 30000 for a 10 s run, which gives wrk 20 s beyond its
    // own duration.
    wrk.WaitWhile(poll, (seconds + 20) * 1000);
    const std::string out = wrk.Output();
    WrkResult r;
    const std::size_t at = out.find("Requests/sec:");
    // The offset 13 is the length of "Requests/sec:"; atof skips the spaces after it and reads the
    // rate.
    if (at != std::string::npos) r.requestsPerSecond = std::atof(out.c_str() + at + 13);
    const std::size_t errors = out.find("Socket errors:");
    if (errors != std::string::npos) {
        // "connect A, read B, write C, timeout D"
        const char* p = out.c_str() + errors;
        // Each key is searched for from the "Socket errors:" line onward and the number after it
        // is added, so "connect 0, read 3, write 0, timeout 2" gives 5.
        for (const char* key : {"connect ", "read ", "write ", "timeout "}) {
            const char* k = std::strstr(p, key);
            if (k) r.socketErrors += std::atol(k + std::strlen(key));
        }
    }
    const std::size_t non2xx = out.find("Non-2xx");
    // A "Non-2xx" line adds just 1, however many bad responses it reports, so the error count is
    // nonzero whenever any reply was not 2xx.
    if (non2xx != std::string::npos) r.socketErrors += 1;
    return r;
}

void BM_HttpActorUnderWrk(benchmark::State& state) {
    const int seconds = 10;
    for (auto _ : state) {
        // A fresh server for each iteration; port 0 is passed and the URL below uses whatever
        // GetPort reports.
        CServerSocket server(0, std::make_shared<FixedReplyFactory>());
        server.Poll();
        // Polled in a tight loop: the child's wait sleeps between calls, so
        // each call polls for 10 ms on end.
        const WrkResult ours = RunWrk("http://127.0.0.1:" + std::to_string(server.GetPort()) + "/", seconds, [&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
            while (std::chrono::steady_clock::now() < until) server.Poll();
        });
        test::ChildProcess python;
        const std::string port = test::StartPythonServer(python, "net/fixed_reply_server.py", {});
        // The Python server runs in its own process, so there is nothing to poll here and the
        // callback only sleeps 1 ms.
        const WrkResult theirs = RunWrk("http://127.0.0.1:" + port + "/", seconds, [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        python.Kill();
        state.counters["ours_rps"] = ours.requestsPerSecond;
        state.counters["ours_errors"] = static_cast<double>(ours.socketErrors);
        state.counters["python_rps"] = theirs.requestsPerSecond;
        // Above 1 means the actor served more requests per second than Python; 0 when Python's
        // rate could not be read.
        state.counters["ratio"] = theirs.requestsPerSecond > 0 ? ours.requestsPerSecond / theirs.requestsPerSecond : 0;
    }
}
BENCHMARK(BM_HttpActorUnderWrk)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One poll of a server that holds 16 open, silent connections.
void BM_ServerPollSixteenIdle(benchmark::State& state) {
    CServerSocket server(0, std::make_shared<FixedReplyFactory>());
    server.Poll();
    platform::SocketAddress address;
    platform::NumericAddress("127.0.0.1", server.GetPort(), &address);
    std::vector<platform::SocketHandle> clients;
    for (int i = 0; i < 16; ++i) {
        int error = 0;
        platform::SocketHandle s = platform::OpenStreamSocket(address, &error);
        platform::ConnectSocket(s, address);
        clients.push_back(s);
    }
    // At most 200 rounds of a poll and a 1 ms sleep, ending early once all 16 connections are
    // counted.
    for (int i = 0; i < 200 && server.GetConnectionCount() < 16; ++i) {
        server.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (server.GetConnectionCount() != 16) state.SkipWithError("the connections did not arrive");
    // Only the poll is timed; the clients never send anything.
    for (auto _ : state) server.Poll();
    for (platform::SocketHandle s : clients) platform::CloseSocket(s);
}
BENCHMARK(BM_ServerPollSixteenIdle)->Unit(benchmark::kMicrosecond);

// A body from the local test server through CHttpSocket, to memory or to a
// file, against curl from the same server in the same run. Memory bodies are
// capped at 64 MiB, so the memory case takes four such bodies in a row.
void DownloadAgainstCurl(benchmark::State& state, bool toFile) {
    // 256 << 20 = 268,435,456 bytes.
    constexpr std::uint64_t kTotal = 256ull << 20;
    test::ChildProcess server;
    const std::string port = test::StartPythonServer(server, "net/http_test_server.py", {});
    test::TempDir dir;
    // curl always fetches the whole 256 MiB in one request, in the file case and the memory case
    // alike.
    const std::string bigUrl = "http://127.0.0.1:" + port + "/len?n=" + std::to_string(kTotal);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A new connection each iteration, made after the clock starts, so connecting counts in
        // our time.
        CHttpSocket socket("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)));
        socket.SetNonBlocking();
        const int requests = toFile ? 1 : 4;
        // 64 MiB per request for memory (4 requests), 256 MiB in a single request to a file.
        const std::uint64_t each = kTotal / static_cast<std::uint64_t>(requests);
        std::uint64_t got = 0;
        for (int i = 0; i < requests; ++i) {
            if (toFile) socket.SetDownloadPath("big.bin", dir.Path());
            if (socket.SendRequest("/len?n=" + std::to_string(each), nullptr, 0)) {
                state.SkipWithError("the request did not start");
                return;
            }
            // No wait between calls: on the non-blocking socket this loops until ReceiveResponse
            // reports done or fails.
            for (;;) {
                std::unique_ptr<char[]> body;
                std::uint64_t length = 0;
                bool done = false;
                if (socket.ReceiveResponse(&body, &length, &done)) {
                    state.SkipWithError("the transfer failed");
                    return;
                }
                if (done) {
                    // Only the length reported with the completion is added, so got sums the
                    // finished bodies.
                    got += length;
                    break;
                }
            }
        }
        const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string out;
        // -w prints curl's total transfer time in seconds into out, and -o sends the body to
        // curl.bin or discards it.
        test::RunCommand("curl -s -o " + std::string(toFile ? test::ShellQuote(dir / "curl.bin") : "/dev/null") +
                             " -w '%{time_total}' " + test::ShellQuote(bigUrl),
                         &out);
        const double curl = std::atof(out.c_str());
        // Bytes per second over 1,048,576; 256 MiB in 0.5 s gives 512.
        state.counters["ours_MiBps"] = static_cast<double>(got) / ours / (1 << 20);
        state.counters["curl_MiBps"] = curl > 0 ? static_cast<double>(kTotal) / curl / (1 << 20) : 0;
        // curl's seconds over ours, so above 1 means our download was faster; 0 when curl's time
        // could not be read.
        state.counters["ratio"] = curl > 0 ? curl / ours : 0;
    }
    server.Kill();
}

void BM_Download256MiBToMemory(benchmark::State& state) { DownloadAgainstCurl(state, false); }
void BM_Download256MiBToFile(benchmark::State& state) { DownloadAgainstCurl(state, true); }
BENCHMARK(BM_Download256MiBToMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Download256MiBToFile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
