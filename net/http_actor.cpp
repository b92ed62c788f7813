/*
 * Serves HTTP/1.1 requests on one connection as a state machine fed by ParseRequest. Head lines
 * are collected until the blank line, HeadComplete checks them, and then the state moves to Body
 * until the declared length has arrived. For each complete request, Dispatch calls the subclass's
 * OnGet or OnPost, then BeginRequest clears the per-request fields so pipelined bytes continue in
 * the same loop. Every reply goes through WriteResponse and BuildResponse into the send queue. A
 * reply that does not keep the connection sets the Closed state, which stops parsing. Input that
 * arrives while the output is full is kept in held_, and ResumeInput feeds it back.
 */
#include "net/http_actor.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "net/http_text.h"

namespace quenlow {

namespace {

using http::HasToken;
using http::LowerAscii;
using http::ParseDecimal;
using http::TrimBlanks;
using http::UpperAscii;

// The reply is built in this order: status line, Date, Connection, Content-Length, the extra
// headers, and a default Content-Type when they name none. For example, "200 OK" with a 5-byte
// body and keepAlive gives "HTTP/1.1 200 OK", the Date, "Connection: Keep-Alive", "Content-Length:
// 5", "Content-Type: text/html", a blank line, then the 5 bytes.
std::string BuildResponse(const std::string& status, const char* body, std::uint32_t length, bool keepAlive,
                          const CHttpActor::Headers* extraHeaders) {
    // The date changes once a second; replies in between reuse its text.
    thread_local std::time_t cachedTime = -1;
    // Being thread_local, each thread keeps its own cached second and text, so no lock is needed.
    thread_local std::string cachedDate;
    const std::time_t now = std::time(nullptr);
    if (now != cachedTime) {
        cachedTime = now;
        cachedDate = FormatHttpDate(now);
    }
    std::string out;
    // 160 bytes covers the fixed header lines; extra headers simply grow the string past the
    // reservation.
    out.reserve(160 + status.size() + length);
    out += "HTTP/1.1 ";
    out += status;
    out += "\r\nDate: ";
    out += cachedDate;
    out += keepAlive ? "\r\nConnection: Keep-Alive" : "\r\nConnection: close";
    out += "\r\nContent-Length: ";
    out += std::to_string(length);
    out += "\r\n";
    bool typed = false;
    if (extraHeaders) {
        for (const auto& [name, value] : *extraHeaders) {
            out += name;
            out += ": ";
            out += value;
            out += "\r\n";
            // Header names are compared in lower case, so "Content-Type" and "content-type" both
            // suppress the default.
            if (LowerAscii(name) == "content-type") typed = true;
        }
    }
    if (!typed) out += "Content-Type: text/html\r\n";
    out += "\r\n";
    // With a length of 0 the body pointer is never read, so null is accepted then.
    if (length) out.append(body, length);
    return out;
}

// Built once and shared by every error and busy reply; nosniff keeps browsers from treating the
// text as another type.
const CHttpActor::Headers& PlainTextHeaders() {
    static const CHttpActor::Headers headers = {
        {"Content-Type", "text/plain; charset=utf-8"},
        {"X-Content-Type-Options", "nosniff"},
    };
    return headers;
}

}  // namespace

// The % 7 and % 12 keep the name lookups inside the arrays. For example, time 0 formats as "Thu,
// 01 Jan 1970 00:00:00 GMT".
std::string FormatHttpDate(std::time_t time) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7], utc.tm_mday,
                  kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

CHttpActor::CHttpActor(platform::SocketHandle socket, std::string peerAddress)
    : CActor(socket, std::move(peerAddress)) {}

CHttpActor::~CHttpActor() = default;

bool CHttpActor::OnReceive(const char* bytes, std::uint32_t length) {
    // Each chunk is parsed at once. Outcomes show as queued replies and the Closed state, not in
    // the return value, which is always false.
    ParseRequest(bytes, length);
    return false;
}

// Called after each dispatched request so the next pipelined request starts in Head with nothing
// left over.
void CHttpActor::BeginRequest() {
    state_ = State::Head;
    line_.clear();
    headBytes_ = 0;
    requestLineSeen_ = false;
    method_.clear();
    post_ = false;
    target_.clear();
    version_.clear();
    headerLines_.clear();
    headers_.clear();
    contentLength_ = 0;
    // A body buffer that grew past 1 MiB, such as one left by a 16 MiB POST, is freed; smaller
    // ones keep their capacity for the next request.
    if (body_.capacity() > (1u << 20)) {
        std::string().swap(body_);
    } else {
        body_.clear();
    }
    closeRequested_ = false;
}

void CHttpActor::ResumeInput() {
    std::string held;
    // held_ is emptied before parsing, so if the output fills again, the unparsed rest is appended
    // to a fresh held_.
    held.swap(held_);
    if (held.size() > std::numeric_limits<std::uint32_t>::max()) return;
    ParseRequest(held.data(), static_cast<std::uint32_t>(held.size()));
}

bool CHttpActor::GetHasEffects(const std::string&) const { return false; }

void CHttpActor::ParseRequest(const char* bytes, std::uint32_t length) {
    std::size_t at = 0;
    // Stops when the bytes run out, or when a reply has closed or is closing the connection; any
    // bytes left after that are not parsed.
    while (at < length && state_ != State::Closed && !IsClosing()) {
        if (IsOutputFull()) {
            // The client asks faster than it reads: what it sent waits (the
            // server does not read on) until the replies drain.
            held_.append(bytes + at, length - at);
            return;
        }
        if (state_ == State::Head) {
            const char* p = bytes + at;
            const std::size_t n = length - at;
            const void* lf = std::memchr(p, '\n', n);
            // Takes up to and including the next LF, or all that remains when there is none. For
            // example, "GET / HTTP/1.1\r\nHost" takes 16 bytes now and leaves "Host" for the next
            // pass.
            const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1 : n;
            // headBytes_ adds up across the whole head, so the 64 KiB limit applies to all its
            // lines together, not to each line.
            if (headBytes_ + take > kMaxHeadBytes) {
                RespondError("431 Request Header Fields Too Large");
                return;
            }
            line_.append(p, take);
            headBytes_ += take;
            at += take;
            // A line without its LF stays in line_ and is completed by the next receive.
            if (!lf) return;
            // Lines end with CR LF; a lone CR is malformed.
            if (line_.size() < 2 || line_[line_.size() - 2] != '\r') {
                RespondError("400 Bad Request");
                return;
            }
            line_.resize(line_.size() - 2);
            if (line_.find('\r') != std::string::npos) {
                RespondError("400 Bad Request");
                return;
            }
            // The line is moved out and line_ is reset, so line_ starts empty for the next line.
            const std::string line = std::move(line_);
            line_.clear();
            if (!HeadLine(line)) return;
        } else {
            // Takes what is still missing of the body, or what is at hand if that is less. For
            // example, with a length of 10, 4 bytes held and 20 arriving, 6 complete the body.
            // Dispatch then resets to Head, and the other 14 bytes are parsed as the next request.
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(contentLength_ - body_.size(), length - at));
            body_.append(bytes + at, take);
            at += take;
            if (body_.size() == contentLength_) Dispatch();
        }
    }
}

bool CHttpActor::HeadLine(const std::string& line) {
    if (!requestLineSeen_) {
        // A blank line here returns true without consuming the request line.
        if (line.empty()) return true;  // blank lines before a request are ignored
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        // The request line needs a non-empty method and a non-empty target, separated by single
        // spaces. The version is everything after the second space, so "GET  HTTP/1.1" is refused.
        if (first == 0 || second == std::string::npos || second == first + 1) {
            RespondError("400 Bad Request");
            return false;
        }
        // The method is upper-cased, so "get" and "post" are accepted.
        method_ = UpperAscii(line.substr(0, first));
        target_ = line.substr(first + 1, second - first - 1);
        version_ = line.substr(second + 1);
        requestLineSeen_ = true;
        if (method_ != "GET" && method_ != "POST") {
            static const Headers allow = {{"Allow", "GET, POST"}};
            RespondError("405 Method Not Allowed", &allow);
            return false;
        }
        // Any version beginning "HTTP/1." passes; only "HTTP/1.0" is treated differently
        // afterwards.
        if (version_.compare(0, 7, "HTTP/1.") != 0) {
            RespondError("400 Bad Request");
            return false;
        }
        post_ = method_ == "POST";
        return true;
    }
    if (line.empty()) {
        HeadComplete();
        // Returns false when HeadComplete sent an error or a closing reply, so ParseRequest stops.
        return state_ != State::Closed && !IsClosing();
    }
    if (line[0] == ' ' || line[0] == '\t') {
        // A folded line continues the previous header; without one it is dropped.
        if (!headerLines_.empty()) headerLines_.back() += TrimBlanks(line);
        return true;
    }
    headerLines_.push_back(line);
    return true;
}

// Host must match one of three loopback forms exactly, with the port this server listens on. With
// port 8080, "localhost:8080" passes, but "localhost" and a missing Host are refused.
bool CHttpActor::HostAllowed() const {
    const auto host = headers_.find("host");
    if (host == headers_.end()) return false;
    const std::string port = std::to_string(GetLocalPort());
    const std::string value = LowerAscii(host->second);
    return value == "127.0.0.1:" + port || value == "localhost:" + port || value == "[::1]:" + port;
}

// A request with no Origin is allowed; one that is present must be an http loopback origin with
// this port.
bool CHttpActor::OriginAllowed() const {
    const auto origin = headers_.find("origin");
    if (origin == headers_.end()) return true;
    const std::string port = std::to_string(GetLocalPort());
    const std::string value = LowerAscii(origin->second);
    return value == "http://127.0.0.1:" + port || value == "http://localhost:" + port ||
           value == "http://[::1]:" + port;
}

// Raw lines become the lower-case header map, and for a repeated name the last value wins. A line
// with no colon becomes a header whose name and value are both the whole line. Two different
// Content-Length values are flagged, while repeats of one value are accepted.
void CHttpActor::HeadComplete() {
    bool lengthConflict = false;
    for (const std::string& line : headerLines_) {
        const std::size_t colon = line.find(':');
        const std::string name = LowerAscii(colon == std::string::npos ? line : line.substr(0, colon));
        const std::string value = TrimBlanks(colon == std::string::npos ? line : line.substr(colon + 1));
        auto [it, inserted] = headers_.emplace(name, value);
        if (!inserted) {
            if (name == "content-length" && it->second != value) lengthConflict = true;
            it->second = value;
        }
    }
    const auto connection = headers_.find("connection");
    const std::string connectionValue = connection == headers_.end() ? std::string() : connection->second;
    // HTTP/1.0 closes unless it asks for keep-alive, while 1.1 stays open unless it asks to close.
    // This is set before the checks below, because WriteResponse reads it for every reply to this
    // request.
    if (version_ == "HTTP/1.0") {
        closeRequested_ = !HasToken(connectionValue, "keep-alive");
    } else {
        closeRequested_ = HasToken(connectionValue, "close");
    }
    if (lengthConflict) {
        RespondError("400 Bad Request");
        return;
    }
    if (!HostAllowed()) {
        RespondError("403 Forbidden");
        return;
    }
    // A GET never reads a body, so any Content-Length it sends is ignored and it is dispatched at
    // once.
    if (!post_) {
        if (GetHasEffects(target_) && !OriginAllowed()) {
            RespondError("403 Forbidden");
            return;
        }
        Dispatch();
        return;
    }
    if (!OriginAllowed()) {
        RespondError("403 Forbidden");
        return;
    }
    const auto length = headers_.find("content-length");
    // A POST must declare its length; chunked or any other transfer coding gets 411.
    if (length == headers_.end() || headers_.count("transfer-encoding")) {
        RespondError("411 Length Required");
        return;
    }
    if (!ParseDecimal(length->second, &contentLength_)) {
        RespondError("400 Bad Request");
        return;
    }
    if (contentLength_ > kMaxBodyBytes) {
        RespondError("413 Payload Too Large");
        return;
    }
    // An empty POST is dispatched now, since no Body state is needed.
    if (contentLength_ == 0) {
        Dispatch();
        return;
    }
    const auto expect = headers_.find("expect");
    // 100 Continue goes out only for that exact expectation, and it is queued before any of the
    // body has arrived.
    if (expect != headers_.end() && LowerAscii(expect->second) == "100-continue") {
        QueueSend("HTTP/1.1 100 Continue\r\n\r\n");
    }
    // Reserves at most 64 KiB, so a large declared length is not allocated before its bytes come.
    body_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(contentLength_, 64 * 1024)));
    state_ = State::Body;
}

// The handler may reply and close. The next request starts only if the connection is still open.
// body_.c_str() gives OnPost its NUL-ended, never-null body, even when the body is empty.
void CHttpActor::Dispatch() {
    Touch();
    if (post_) {
        OnPost(target_, body_.c_str(), static_cast<std::uint32_t>(body_.size()));
    } else {
        OnGet(target_);
    }
    if (state_ != State::Closed && !IsClosing()) BeginRequest();
}

void CHttpActor::Respond(const char* body, std::uint32_t length) { RespondStatus("200 OK", body, length, true); }

void CHttpActor::RespondStatus(const std::string& status, const char* body, std::uint32_t length, bool keepAlive) {
    WriteResponse(status, body, length, keepAlive, nullptr);
}

void CHttpActor::WriteResponse(const std::string& status, const char* body, std::uint32_t length, bool keepAlive,
                               const Headers* extraHeaders) {
    // Once the Closed state is set, later replies are dropped, so only one closing reply is sent.
    if (state_ == State::Closed) return;
    // The connection is kept only when both the caller and the request allow it.
    const bool keep = keepAlive && !closeRequested_;
    QueueSend(BuildResponse(status, body, length, keep, extraHeaders));
    if (!keep) {
        state_ = State::Closed;
        CloseAfterSend();
    }
}

void CHttpActor::RespondError(const std::string& status, const Headers* extraHeaders) {
    // map::insert keeps the existing keys, so extra headers cannot replace the plain-text
    // Content-Type or nosniff.
    Headers headers = PlainTextHeaders();
    if (extraHeaders) headers.insert(extraHeaders->begin(), extraHeaders->end());
    // For example, "403 Forbidden" sends the 14-byte body "403 Forbidden\n".
    const std::string body = status + "\n";
    WriteResponse(status, body.data(), static_cast<std::uint32_t>(body.size()), false, &headers);
}

// Needs no actor state; it is a complete closing reply for a connection that will not be served.
std::string CHttpActor::BusyReply() {
    const std::string status = "503 Service Unavailable";
    const std::string body = status + "\n";
    return BuildResponse(status, body.data(), static_cast<std::uint32_t>(body.size()), false, &PlainTextHeaders());
}

}  // namespace quenlow
