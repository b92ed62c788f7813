#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "net/http_socket.h"
#include "net/url.h"
#include "support/test_util.h"

namespace quenlow::test {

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
    if (!downloadPath.empty()) socket.SetDownloadPath(downloadPath);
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
