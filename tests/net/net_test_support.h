#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/http_socket.h"
#include "net/url.h"
#include "platform/socket.h"
#include "support/test_util.h"

namespace quenlow::test {

// A loopback port that was free a moment ago.
inline std::uint16_t FreePort() {
    platform::SocketAddress address;
    platform::NumericAddress("127.0.0.1", 0, &address);
    int error = 0;
    const platform::SocketHandle s = platform::ListenSocket(address, 1, &error);
    const std::uint16_t port = platform::LocalPort(s);
    platform::CloseSocket(s);
    return port;
}

// The kernel's ephemeral ports, which outgoing connections take: first and
// last, as the file gives them (ip_local_port_range), or 32768-60999 when it
// cannot be read.
inline std::pair<int, int> EphemeralPorts(const std::string& file = "/proc/sys/net/ipv4/ip_local_port_range") {
    int low = 0, high = 0;
    std::istringstream in(ReadFile(file));
    if (in >> low >> high && 0 < low && low <= high && high <= 65535) return {low, high};
    return {32768, 60999};
}

// The spans [start, end) of ports within the range the debug tag takes, from
// 20000 to 49151, whose search (it and the nine after it that the demo's
// search may go on to) stays outside the ephemeral ports: below or above them
// (anywhere in that range when they cover it). No search meets the demo's
// own (48620 and the nine after it).
inline std::vector<std::pair<int, int>> FreeServerPortSpans(std::pair<int, int> ephemeral) {
    constexpr int kLow = 20000, kHigh = 49152 - 9, kSearch = 10, kDemo = 48620;
    std::vector<std::pair<int, int>> spans;
    for (const auto& [start, end] : {std::pair{kLow, std::min(kHigh, ephemeral.first - kSearch + 1)},
                                     std::pair{std::max(kLow, ephemeral.second + 1), kHigh}})
        if (start < end) spans.emplace_back(start, end);
    if (spans.empty()) spans.emplace_back(kLow, kHigh);
    std::vector<std::pair<int, int>> cut;
    for (const auto& [start, end] : spans)
        for (const auto& [from, to] : {std::pair{start, std::min(end, kDemo - kSearch + 1)},
                                       std::pair{std::max(start, kDemo + kSearch), end}})
            if (from < to) cut.emplace_back(from, to);
    return cut;
}

// A port from those spans, free on 127.0.0.1 and ::1.
inline std::uint16_t FreeServerPort(std::pair<int, int> ephemeral = EphemeralPorts()) {
    const std::vector<std::pair<int, int>> spans = FreeServerPortSpans(ephemeral);
    int count = 0;
    for (const auto& [start, end] : spans) count += end - start;
    for (int i = 0; i < 2000; ++i) {
        int pick = (::getpid() * 7 + i * 13) % count;
        std::uint16_t port = 0;
        for (const auto& [start, end] : spans) {
            if (pick < end - start) {
                port = static_cast<std::uint16_t>(start + pick);
                break;
            }
            pick -= end - start;
        }
        bool free = true;
        for (const char* host : {"127.0.0.1", "::1"}) {
            platform::SocketAddress address;
            if (!platform::NumericAddress(host, port, &address)) continue;
            int error = 0;
            const platform::SocketHandle s = platform::ListenSocket(address, 1, &error);
            if (s == platform::kNoSocket) {
                free = false;
                break;
            }
            platform::CloseSocket(s);
        }
        if (free) return port;
    }
    return 0;
}

// Runs a Python script (with /usr/bin/python3) on the input; its output.
inline std::string RunPython(const std::string& script, const std::string& input) {
    TempDir dir;
    WriteFile(dir / "script.py", script);
    WriteFile(dir / "input", input);
    std::string out;
    RunCommand("/usr/bin/python3 " + ShellQuote(dir / "script.py") + " < " + ShellQuote(dir / "input"), &out);
    return out;
}

// What one request through CHttpSocket ended with.
struct FetchResult {
    bool failed = false;
    bool timedOut = false;
    int stage = 0;
    int code = 0;
    int status = 0;
    std::string body;
    std::uint64_t length = 0;
    std::map<std::string, std::string> headers;
};

// Polls the socket's response until it completes or fails (or wallMs pass).
inline FetchResult Drive(CHttpSocket& socket, int wallMs = 10000, const std::function<void()>& each = nullptr) {
    FetchResult r;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wallMs);
    for (;;) {
        std::unique_ptr<char[]> body;
        std::uint64_t length = 0;
        bool done = false;
        if (socket.ReceiveResponse(&body, &length, &done)) {
            r.failed = true;
            break;
        }
        if (done) {
            r.length = length;
            if (body) r.body.assign(body.get(), length);
            r.headers = socket.GetResponseHeaders();
            break;
        }
        if (each) each();
        if (std::chrono::steady_clock::now() > end) {
            r.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    r.stage = socket.GetErrorStage();
    r.code = socket.GetErrorCode();
    r.status = socket.GetStatusCode();
    return r;
}

// A GET (or a POST when body is given) of a URL, as the script requests make it.
inline FetchResult Fetch(const std::string& url, const std::string* body = nullptr,
                         const std::map<std::string, std::string>& headers = {},
                         const std::string& downloadPath = std::string(), int wallMs = 10000) {
    CUrl u(url);
    CHttpSocket socket(u.GetHost(), static_cast<std::uint16_t>(u.GetPort()));
    socket.SetNonBlocking();
    socket.SetHeaders(headers);
    if (!downloadPath.empty()) {
        // A download names a file below a folder: here the path's own.
        const std::size_t slash = downloadPath.rfind('/');
        if (slash == std::string::npos)
            socket.SetDownloadPath(downloadPath);
        else
            socket.SetDownloadPath(downloadPath.substr(slash + 1), downloadPath.substr(0, slash));
    }
    FetchResult r;
    if (socket.SendRequest(u.GetRequestTarget(), body ? body->data() : nullptr,
                           body ? static_cast<std::uint32_t>(body->size()) : 0)) {
        r.failed = true;
        r.stage = socket.GetErrorStage();
        r.code = socket.GetErrorCode();
        return r;
    }
    return Drive(socket, wallMs);
}

}  // namespace quenlow::test

#include "net/server_socket.h"
#include "platform/socket.h"

namespace quenlow::test {

// A plain TCP client for the server tests, on the platform's sockets.
class RawClient {
public:
    ~RawClient() { Close(); }
    bool Connect(const std::string& host, std::uint16_t port) {
        platform::SocketAddress address;
        if (!platform::NumericAddress(host, port, &address)) return false;
        int error = 0;
        socket_ = platform::OpenStreamSocket(address, &error);
        if (socket_ == platform::kNoSocket) return false;
        const int result = platform::ConnectSocket(socket_, address);
        if (result != 0 && result != platform::kWsaEWouldBlock) return false;
        platform::PollItem item;
        item.socket = socket_;
        item.wantWrite = true;
        if (platform::PollSockets(&item, 1, 2000, &error) != 1) return false;
        return platform::PendingSocketError(socket_) == 0;
    }
    // Sends everything, polling the server while the socket is full.
    bool SendAll(const std::string& bytes, CServerSocket* server = nullptr) {
        std::size_t at = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (at < bytes.size()) {
            int error = 0;
            const std::int64_t n = platform::SendSocket(socket_, bytes.data() + at, bytes.size() - at, &error);
            if (n < 0 && error != platform::kWsaEWouldBlock) return false;
            if (n > 0) at += static_cast<std::size_t>(n);
            if (n <= 0) {
                if (server) server->Poll();
                received_ += ReadAvailable();
                if (std::chrono::steady_clock::now() > end) return false;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        return true;
    }
    // Reads what has arrived; marks the end of the stream.
    std::string ReadAvailable() {
        std::string out;
        char buf[65536];
        for (;;) {
            int error = 0;
            const std::int64_t n = platform::ReceiveSocket(socket_, buf, sizeof buf, &error);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || error != platform::kWsaEWouldBlock) closed_ = true;
            return out;
        }
    }
    // Polls the server and reads until done(received) holds, the server
    // closes, or timeoutMs pass. Everything received so far.
    const std::string& ReadUntil(CServerSocket& server, const std::function<bool(const std::string&)>& done,
                                 int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done(received_) && !closed_ && std::chrono::steady_clock::now() < end) {
            server.Poll();
            received_ += ReadAvailable();
            if (!done(received_) && !closed_) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return received_;
    }
    const std::string& Received() const { return received_; }
    void ClearReceived() { received_.clear(); }
    bool IsClosed() const { return closed_; }
    void Close() {
        if (socket_ != platform::kNoSocket) platform::CloseSocket(socket_);
        socket_ = platform::kNoSocket;
    }
    platform::SocketHandle Handle() const { return socket_; }

private:
    platform::SocketHandle socket_ = platform::kNoSocket;
    std::string received_;
    bool closed_ = false;
};

// One HTTP response taken apart.
struct ParsedResponse {
    std::string statusLine;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// The complete responses at the front of the bytes (bodies by Content-Length;
// interim 1xx responses have none).
inline std::vector<ParsedResponse> ParseResponses(const std::string& bytes) {
    std::vector<ParsedResponse> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t headEnd = bytes.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) break;
        ParsedResponse r;
        std::size_t lineEnd = bytes.find("\r\n", at);
        r.statusLine = bytes.substr(at, lineEnd - at);
        std::size_t p = lineEnd + 2;
        while (p < headEnd + 2) {
            const std::size_t e = bytes.find("\r\n", p);
            const std::string line = bytes.substr(p, e - p);
            const std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            r.headers[name] = line.substr(v);
            p = e + 2;
        }
        std::size_t length = 0;
        if (r.headers.count("content-length")) length = std::stoul(r.headers["content-length"]);
        if (headEnd + 4 + length > bytes.size()) break;
        r.body = bytes.substr(headEnd + 4, length);
        at = headEnd + 4 + length;
        out.push_back(std::move(r));
    }
    return out;
}

inline std::function<bool(const std::string&)> Responses(std::size_t count) {
    return [count](const std::string& bytes) { return ParseResponses(bytes).size() >= count; };
}

}  // namespace quenlow::test
