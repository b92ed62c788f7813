#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "net/server_socket.h"

namespace quenlow {

// The HTTP/1.1 server side of one connection: parses requests in any split
// across receives (pipelined ones too), calls OnGet or OnPost for each
// complete request and queues the responses in order. GET and POST only.
//
// The server is for this machine alone: a request whose Host is not a
// loopback name with the server's port is refused (403), so is a POST (or a
// GET that changes something, GetHasEffects) whose Origin is present and not
// the server's own. Malformed, oversized or unsupported requests get an error
// reply and the connection closes.
//
// Pipelined requests are served in order while the replies queued stay
// within the actor's output bound; the rest of what arrived waits until the
// client has taken enough of them.
class CHttpActor : public CActor {
public:
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    static constexpr std::uint64_t kMaxBodyBytes = 16ull * 1024 * 1024;

    using Headers = std::map<std::string, std::string>;

    CHttpActor(platform::SocketHandle socket, std::string peerAddress);
    ~CHttpActor() override;

    bool OnReceive(const char* bytes, std::uint32_t length) override;

    // A reply "200 OK" with the connection kept.
    virtual void Respond(const char* body, std::uint32_t length);
    // Queues a response: status text ("200 OK"), body, whether the
    // connection stays open, and extra headers (a Content-Type of text/html
    // is added when they name none). A connection that the request asked to
    // close closes after the response whatever keepAlive says.
    virtual void WriteResponse(const std::string& status, const char* body, std::uint32_t length, bool keepAlive,
                               const Headers* extraHeaders);
    virtual void RespondStatus(const std::string& status, const char* body, std::uint32_t length, bool keepAlive);
    // The target exactly as sent (not decoded).
    virtual void OnGet(const std::string& target) = 0;
    // The body is never null and ends with a NUL byte after its length bytes.
    virtual void OnPost(const std::string& target, const char* body, std::uint32_t length) = 0;

    // True for a GET target whose answer changes something (writes files):
    // such a GET is refused from a foreign Origin as a POST is.
    virtual bool GetHasEffects(const std::string& target) const;

    // Feeds one received chunk to the parser.
    void ParseRequest(const char* bytes, std::uint32_t length);

    bool HoldsInput() const override { return !held_.empty(); }
    void ResumeInput() override;

    // The headers of the request being served, names in lower case.
    const Headers& GetRequestHeaders() const { return headers_; }

    // An error reply with a close: "413 Payload Too Large" and so on; the
    // body repeats the status text.
    void RespondError(const std::string& status, const Headers* extraHeaders = nullptr);
    // The reply sent to a connection the server is too full to take.
    static std::string BusyReply();

private:
    enum class State { Head, Body, Closed };

    void BeginRequest();
    bool HeadLine(const std::string& line);
    void HeadComplete();
    void Dispatch();
    bool HostAllowed() const;
    bool OriginAllowed() const;

    State state_ = State::Head;
    std::string line_;
    std::size_t headBytes_ = 0;
    bool requestLineSeen_ = false;
    std::string method_;
    bool post_ = false;
    std::string target_;
    std::string version_;
    std::vector<std::string> headerLines_;
    Headers headers_;
    std::uint64_t contentLength_ = 0;
    std::string body_;
    bool closeRequested_ = false;
    // Received bytes not parsed yet: they wait while the output is full.
    std::string held_;
};

// An HTTP date (RFC 7231): "Sun, 07 Jan 2024 08:05:09 GMT".
std::string FormatHttpDate(std::time_t time);

}  // namespace quenlow
