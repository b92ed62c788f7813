/*
 * Acts as the client side of HTTP/1.1 over a CClientSocket. SendRequest queues a GET or POST.
 * ReceiveResponse is then called repeatedly: it finishes any pending send, reads one buffer when
 * needMore_ is set, and runs Parse. Parse is a state machine from Header through a Content-Length
 * body, a chunked body or a read-to-close body, up to Complete. Body bytes go through WriteBody
 * into a capped memory buffer, or into a download file that Finish puts in place. Redirects after
 * a GET are sent again by StartRedirect. Every call returns true on failure with the error stage
 * set; Reset(true) keeps unread bytes for the next response on the connection.
 */
#include "net/http_socket.h"

#include <algorithm>
#include <cstring>

#include "foundation/file.h"
#include "foundation/text_mode.h"
#include "net/http_text.h"
#include "net/url.h"
#include "platform/filesystem.h"
#include "platform/replace_file.h"

namespace quenlow {

namespace {

using http::HasToken;
using http::LowerAscii;
using http::ParseDecimal;
using http::TrimBlanks;

bool HasControlBreak(const std::string& text) {
    // The set is built with an explicit length of 3 so that NUL is searched along with CR and LF.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One or more comma-separated copies of one decimal number.
bool ParseContentLength(const std::string& value, std::uint64_t* out) {
    // All comma-separated pieces must hold the same number: "5, 5" gives 5, and "5, 6" is refused.
    // Since the loop runs while start <= size, the text after the last comma is always parsed too.
    bool any = false;
    std::uint64_t result = 0;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::uint64_t n = 0;
        if (!ParseDecimal(TrimBlanks(value.substr(start, comma - start)), &n)) return false;
        if (any && n != result) return false;
        result = n;
        any = true;
        start = comma + 1;
    }
    *out = result;
    return any;
}

// "1a;name=value" and "1a " give 26: 1 to 16 hexadecimal digits, then the end,
// blanks or an extension.
bool ParseChunkSize(const std::string& line, std::uint64_t* out) {
    std::uint64_t n = 0;
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // A 17th digit is refused before the shift, so the value cannot overflow 64 bits.
        if (i >= 16) return false;
        // For example, "1a;ext" gives 1 * 16 + 10 = 26.
        n = (n << 4) | static_cast<std::uint64_t>(digit);
    }
    // A line that does not start with a hex digit is refused.
    if (i == 0) return false;
    for (; i < line.size(); ++i) {
        if (line[i] == ';') break;
        // Only blanks may come between the digits and the end or the ';'. "1a  ;x" passes and "1a
        // x" is refused.
        if (line[i] != ' ' && line[i] != '\t') return false;
    }
    *out = n;
    return true;
}

}  // namespace

CHttpSocket::CHttpSocket(std::string host, std::uint16_t port)
    : CClientSocket(std::move(host), port == 0 ? 80 : port) {}

// Reset(false) also discards any half-written download file.
CHttpSocket::~CHttpSocket() { Reset(false); }

// A host holding ':' is an IPv6 literal and gets brackets, and port 80 is left out. For example,
// "::1" on port 8080 gives "[::1]:8080". A header taken from a redirect takes precedence.
std::string CHttpSocket::BuildHostHeader() const {
    if (!hostHeader_.empty()) return hostHeader_;
    std::string out = GetHost().find(':') != std::string::npos ? "[" + GetHost() + "]" : GetHost();
    if (GetPort() != 80) out += ":" + std::to_string(GetPort());
    return out;
}

bool CHttpSocket::SendRequest(const std::string& target, const char* body, std::uint32_t length) {
    // A target without a leading '/' gets one, so "a" becomes "/a".
    const std::string path = (!target.empty() && target[0] == '/') ? target : "/" + target;
    const std::string host = BuildHostHeader();
    // A CR, LF or NUL in the path, Host or any caller header refuses the request before anything
    // is queued, so no header lines can be injected.
    bool refused = HasControlBreak(path) || HasControlBreak(host);
    for (const auto& [name, value] : headers_) refused = refused || HasControlBreak(name) || HasControlBreak(value);
    if (refused) {
        SetError(STAGE_REQUEST_REFUSED, 0);
        return true;
    }
    std::string request;
    request.reserve(256 + (body ? length : 0));
    // A non-null body makes a POST, even with a length of 0; a null body makes a GET and its
    // length is ignored.
    request += body ? "POST " : "GET ";
    request += path;
    request += " HTTP/1.1\r\nHost: ";
    request += host;
    request += "\r\nUser-Agent: ";
    request += kUserAgent;
    request += "\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n";
    if (body) request += "Content-Length: " + std::to_string(length) + "\r\n";
    for (const auto& [name, value] : headers_) request += name + ": " + value + "\r\n";
    request += "\r\n";
    if (body) request.append(body, length);
    // Kept so that a relative Location can be resolved against it.
    requestTarget_ = path;
    QueueSend(std::move(request));
    if (Send()) return true;
    // Set only once the send went through. HeadComplete reads it so that redirects are followed
    // after a GET only.
    lastRequestPost_ = body != nullptr;
    return false;
}

// Returns true so callers can write return Failure(stage). The redirect count and all response
// state are cleared.
bool CHttpSocket::Failure(int stage) {
    SetError(stage, 0);
    redirects_ = 0;
    Reset(false);
    return true;
}

void CHttpSocket::DiscardDownload() {
    // The caller's held file is only emptied, not closed; this socket's own temporary file is
    // discarded.
    if (downloadFile_ && downloadFile_ == heldFile_) {
        // The caller's file stays, empty, for the next response.
        platform::EmptyTempFile(heldFile_);
        downloadFile_ = nullptr;
    } else if (downloadFile_) {
        platform::DiscardTempFileBeneath(downloadFile_, downloadFolder_, downloadTemp_);
        downloadFile_ = nullptr;
    }
    downloadTemp_.clear();
    downloadSize_ = 0;
    nextSpaceCheck_ = 0;
}

void CHttpSocket::Reset(bool keepLast) {
    // The newest buffer is kept because unread_ may still point into it with bytes for the next
    // response.
    if (keepLast && !buffers_.empty()) {
        std::unique_ptr<char[]> last = std::move(buffers_.back());
        buffers_.clear();
        buffers_.push_back(std::move(last));
    } else {
        buffers_.clear();
    }
    DiscardDownload();
    // Header is for a response that follows on the same connection, Idle for a fresh start.
    state_ = keepLast ? State::Header : State::Idle;
    head_.clear();
    responseHeaders_.clear();
    contentLength_ = received_ = chunkSize_ = bodyTotal_ = 0;
    line_.clear();
    memoryBody_.reset();
    memorySize_ = memoryCapacity_ = 0;
    limitStage_ = 0;
    if (!keepLast) {
        needMore_ = true;
        unread_ = nullptr;
        unreadCount_ = 0;
    }
}

// A false return with *done still false means call again later. done is set only when a whole
// response has finished.
bool CHttpSocket::ReceiveResponse(std::unique_ptr<char[]>* body, std::uint64_t* length, bool* done) {
    if (done) *done = false;
    // A request still going out (after a redirect, for one) is sent first.
    if (PendingSendBytes() != 0) {
        if (Send()) {
            redirects_ = 0;
            Reset(false);
            return true;
        }
        // While the request has not fully gone out, nothing is read.
        if (PendingSendBytes() != 0) return false;
    }
    if (state_ == State::Idle) {
        Reset(false);
        state_ = State::Header;
    }
    if (needMore_) {
        unread_ = nullptr;
        unreadCount_ = 0;
        std::unique_ptr<char[]> buffer;
        std::uint32_t n = 0;
        // A true return from Receive is a receive error.
        if (Receive(&buffer, &n)) {
            redirects_ = 0;
            Reset(false);
            return true;
        }
        if (!IsConnected()) {
            // The server closed: that ends a body read to the close, and
            // fails everything else.
            SetError(STAGE_CLOSED_EARLY, 0);
            if (state_ != State::CloseBody) {
                redirects_ = 0;
                Reset(false);
                return true;
            }
            state_ = State::Complete;
        } else if (!buffer) {
            // Connected but nothing arrived yet: try again on a later call.
            return false;
        } else {
            // unread_ points into a buffer owned by buffers_, which keeps it alive while parsing.
            unread_ = buffer.get();
            unreadCount_ = n;
            buffers_.push_back(std::move(buffer));
            needMore_ = false;
        }
    }
    return Parse(body, length, done);
}

// Loops until a state needs more bytes (false with needMore_ set), a failure (true), or Complete.
bool CHttpSocket::Parse(std::unique_ptr<char[]>* body, std::uint64_t* length, bool* done) {
    for (;;) {
        switch (state_) {
            case State::Idle:
                return false;
            case State::Header: {
                if (unreadCount_ == 0) {
                    needMore_ = true;
                    return false;
                }
                // Up to and including the blank line that ends the head.
                std::size_t take = 0;
                bool complete = false;
                while (take < unreadCount_) {
                    head_ += unread_[take++];
                    const std::size_t n = head_.size();
                    if (n >= 4 && head_[n - 1] == '\n' && head_.compare(n - 4, 4, "\r\n\r\n") == 0) {
                        complete = true;
                        break;
                    }
                    if (n > kMaxHeadBytes) return Failure(STAGE_HEAD_TOO_LARGE);
                }
                unread_ += take;
                unreadCount_ -= take;
                if (!complete) {
                    needMore_ = true;
                    return false;
                }
                if (HeadComplete()) return true;
                // An interim response leaves the state at Header, so the loop goes on with the
                // remaining bytes. A redirect leaves it at Idle, and the next call starts over.
                if (state_ == State::Idle) return false;  // a redirect went out
                break;
            }
            case State::LengthBody:
            case State::ChunkData: {
                const bool chunk = state_ == State::ChunkData;
                // received_ counts within the current chunk, or within the whole body for a
                // Content-Length response.
                const std::uint64_t limit = chunk ? chunkSize_ : contentLength_;
                if (unreadCount_ == 0) {
                    needMore_ = true;
                    return false;
                }
                const std::uint64_t want = limit - received_;
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, unreadCount_));
                // last tells whether this write completes the chunk or body, which picks the error
                // stage reported.
                const bool last = n == want;
                if (WriteBody(unread_, n)) {
                    return Failure(WriteStage(chunk ? (last ? STAGE_CHUNK_WRITE_LAST : STAGE_CHUNK_WRITE)
                                                    : (last ? STAGE_WRITE_LAST : STAGE_WRITE)));
                }
                received_ += n;
                unread_ += n;
                unreadCount_ -= n;
                if (received_ == limit) state_ = chunk ? State::ChunkEnd : State::Complete;
                line_.clear();
                break;
            }
            // Everything at hand is written; the body ends only when ReceiveResponse sees the
            // server close.
            case State::CloseBody:
                if (unreadCount_ != 0) {
                    if (WriteBody(unread_, unreadCount_)) return Failure(WriteStage(STAGE_WRITE));
                    unread_ += unreadCount_;
                    unreadCount_ = 0;
                }
                needMore_ = true;
                return false;
            case State::ChunkSize:
            case State::ChunkEnd:
            case State::Trailer: {
                // One line, up to CR LF.
                bool ended = false;
                while (unreadCount_ > 0) {
                    const char c = *unread_++;
                    --unreadCount_;
                    line_ += c;
                    // Only CR LF ends a line; a bare LF stays part of the line.
                    if (c == '\n' && line_.size() >= 2 && line_[line_.size() - 2] == '\r') {
                        line_.resize(line_.size() - 2);
                        ended = true;
                        break;
                    }
                    if (line_.size() > kMaxHeadBytes) return Failure(STAGE_HEAD_TOO_LARGE);
                }
                if (!ended) {
                    needMore_ = true;
                    return false;
                }
                if (state_ == State::ChunkSize) {
                    if (!ParseChunkSize(line_, &chunkSize_)) return Failure(STAGE_CHUNK_SIZE);
                    received_ = 0;
                    if (chunkSize_ == 0) {
                        state_ = State::Trailer;
                    } else {
                        // The running total is checked before any chunk data is taken. For
                        // example, with 100 bytes so far, a 50-byte chunk and a limit of 120, 150
                        // is over the limit and fails.
                        if (!Downloads() && bodyTotal_ + chunkSize_ > kMaxMemoryBody) {
                            return Failure(STAGE_BODY_TOO_LARGE);
                        }
                        if (Downloads() && bodyTotal_ + chunkSize_ > downloadLimit_) {
                            return Failure(STAGE_DOWNLOAD_TOO_LARGE);
                        }
                        bodyTotal_ += chunkSize_;
                        state_ = State::ChunkData;
                    }
                } else if (state_ == State::ChunkEnd) {
                    // The line after a chunk's data is consumed, and a size line follows.
                    state_ = State::ChunkSize;
                } else if (line_.empty()) {
                    state_ = State::Complete;  // the blank line after the trailers
                } else {
                    head_ += line_;  // trailers are skipped, but count towards the head's limit
                    if (head_.size() > kMaxHeadBytes) return Failure(STAGE_HEAD_TOO_LARGE);
                }
                line_.clear();
                break;
            }
            case State::Complete: {
                // Finish returns true on failure.
                if (Finish(body, length)) return true;
                if (done) *done = true;
                const auto connection = responseHeaders_.find("connection");
                // When the server asked to close, the socket closes after handing over the
                // response.
                if (connection != responseHeaders_.end() && HasToken(connection->second, "close")) Close();
                redirects_ = 0;
                completedHeaders_ = std::move(responseHeaders_);
                // completedHeaders_ stays for the caller. Reset(true) keeps leftover bytes, and
                // needMore_ stays false while they remain, so the next call parses them before
                // reading.
                Reset(true);
                needMore_ = unreadCount_ == 0;
                return false;
            }
        }
    }
}

// Checks run in this order: interim status, redirect, no-body status, transfer coding,
// Content-Length, and finally a body read to the close. Returns true on failure.
bool CHttpSocket::HeadComplete() {
    if (ParseHead()) return true;
    // Interim responses (100 Continue and the like) are skipped.
    if (status_ >= 100 && status_ < 200) {
        head_.clear();
        responseHeaders_.clear();
        return false;
    }
    const auto location = responseHeaders_.find("location");
    // Only 301, 302, 303 and 307 with a Location are followed, and only after a GET. Any other
    // status is treated as the response.
    if (!lastRequestPost_ && (status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307) &&
        location != responseHeaders_.end()) {
        return StartRedirect(location->second);
    }
    // 204 and 304 have no body, whatever their headers say.
    if (status_ == 204 || status_ == 304) {
        state_ = State::Complete;
        return false;
    }
    const auto encoding = responseHeaders_.find("transfer-encoding");
    if (encoding != responseHeaders_.end()) {
        const std::string value = LowerAscii(encoding->second);
        // Only the last listed coding has to be chunked. "gzip, chunked" passes, while "chunked,
        // gzip" fails.
        const std::size_t comma = value.rfind(',');
        const std::string last = TrimBlanks(comma == std::string::npos ? value : value.substr(comma + 1));
        if (last != "chunked") return Failure(STAGE_TRANSFER_ENCODING);
        state_ = State::ChunkSize;
        line_.clear();
        return false;
    }
    const auto contentLength = responseHeaders_.find("content-length");
    if (contentLength != responseHeaders_.end()) {
        if (!ParseContentLength(contentLength->second, &contentLength_)) return Failure(STAGE_CONTENT_LENGTH);
        // Oversized bodies are refused from the header alone, before any body byte is stored.
        if (!Downloads() && contentLength_ > kMaxMemoryBody) return Failure(STAGE_BODY_TOO_LARGE);
        // A download that cannot fit is refused before a byte is written.
        if (Downloads() && contentLength_ > downloadLimit_) return Failure(STAGE_DOWNLOAD_TOO_LARGE);
        received_ = 0;
        // A Content-Length of 0 goes straight to Complete.
        state_ = contentLength_ == 0 ? State::Complete : State::LengthBody;
        return false;
    }
    state_ = State::CloseBody;
    return false;
}

// Returns true on failure. "HTTP/1.1 200 OK" and "HTTP/1.1 200" pass; "HTTP/1.1 200OK" fails on
// the character after the code, and "HTTP/1.1 099" fails below 100.
bool CHttpSocket::ParseHead() {
    // Status line: HTTP/d.d, a blank, three digits, then a blank and the
    // reason or nothing.
    const std::size_t statusEnd = head_.find("\r\n");
    const std::string statusLine = head_.substr(0, statusEnd);
    if (statusLine.size() < 12 || statusLine.compare(0, 5, "HTTP/") != 0 || !IsDigit(statusLine[5]) ||
        statusLine[6] != '.' || !IsDigit(statusLine[7]) || statusLine[8] != ' ' || !IsDigit(statusLine[9]) ||
        !IsDigit(statusLine[10]) || !IsDigit(statusLine[11]) || (statusLine.size() > 12 && statusLine[12] != ' ') ||
        statusLine.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        return Failure(STAGE_STATUS_LINE);
    }
    status_ = (statusLine[9] - '0') * 100 + (statusLine[10] - '0') * 10 + (statusLine[11] - '0');
    if (status_ < 100) return Failure(STAGE_STATUS_LINE);

    std::string current;
    std::size_t at = statusEnd + 2;
    // The head ends in CR LF CR LF, so stopping at the final CR LF leaves every header line,
    // including the last, complete. With no headers at all, the loop does not run.
    const std::size_t end = head_.size() - 2;  // the blank line's CR LF
    while (at < end) {
        const std::size_t lineEnd = head_.find("\r\n", at);
        const std::string line = head_.substr(at, lineEnd - at);
        at = lineEnd + 2;
        // The head is split on CR LF, so a lone CR or LF, or a NUL, can still sit inside a line
        // and is refused.
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return Failure(STAGE_HEADER_LINE);
        // A folded line is appended, trimmed, to the current header's value; one that comes before
        // any header fails.
        if (line[0] == ' ' || line[0] == '\t') {
            if (current.empty()) return Failure(STAGE_HEADER_NAME);
            responseHeaders_[current] += TrimBlanks(line);
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return Failure(STAGE_HEADER_NAME);
        current = LowerAscii(line.substr(0, colon));
        const std::string value = TrimBlanks(line.substr(colon + 1));
        auto [it, inserted] = responseHeaders_.emplace(current, value);
        // Repeated headers are joined: "a" and then "b" become "a, b".
        if (!inserted) it->second += ", " + value;
    }
    return false;
}

bool CHttpSocket::StartRedirect(const std::string& location) {
    // The count is committed only after the new request has gone out, so a failed redirect leaves
    // redirects_ as Failure set it.
    if (redirects_ + 1 > kMaxRedirects) return Failure(STAGE_REDIRECTS);
    const int count = redirects_ + 1;
    // Relative Locations resolve against the last request's host and path.
    CUrl base("http://" + BuildHostHeader() + requestTarget_);
    CUrl url(CUrl::Resolve(base, location));
    if (!url.IsValid() || !url.IsHttp() || url.GetHost().empty()) return Failure(STAGE_REDIRECT_TARGET);
    Reset(false);
    Close();
    std::string host = url.GetHost();
    if (nat64_) {
        const std::string synthesized = SynthesizeNat64Address(host);
        // An empty synthesized address keeps the host from the URL.
        if (!synthesized.empty()) host = synthesized;
    }
    const int port = url.GetPort();
    SetTarget(host, static_cast<std::uint16_t>(port == 0 ? 80 : port));
    // The Host header comes from the URL, not from the address that may have been synthesized.
    hostHeader_ = url.GetHostHeader();
    if (SendRequest(url.GetRequestTarget(), nullptr, 0)) {
        Reset(false);
        return true;
    }
    redirects_ = count;
    return false;
}

// Returns true on failure. Memory bodies grow a buffer; downloads go to a file checked by
// DownloadRoom.
bool CHttpSocket::WriteBody(const char* bytes, std::size_t length) {
    if (!Downloads()) {
        // A read-to-close body has no length known in advance, so its cap is enforced here as the
        // bytes arrive.
        if (state_ == State::CloseBody) {
            bodyTotal_ += length;
            if (bodyTotal_ > kMaxMemoryBody) return true;
        }
        if (length == 0) return false;
        const std::uint64_t need = memorySize_ + length;
        if (need > memoryCapacity_) {
            // A known length is taken at once (it is within the cap); other
            // bodies double, so the buffer stays within twice what arrived.
            const std::uint64_t capacity = state_ == State::LengthBody
                                               ? std::max(contentLength_, need)
                                               : std::min(std::max({memoryCapacity_ * 2, need, kFirstMemoryBody}),
                                                          std::max(need, kMaxMemoryBody));
            // The extra byte holds the NUL that Finish writes after the body.
            std::unique_ptr<char[]> grown(new char[static_cast<std::size_t>(capacity) + 1]);
            if (memorySize_ != 0) std::memcpy(grown.get(), memoryBody_.get(), static_cast<std::size_t>(memorySize_));
            memoryBody_ = std::move(grown);
            memoryCapacity_ = capacity;
        }
        std::memcpy(memoryBody_.get() + memorySize_, bytes, length);
        memorySize_ = need;
        // The bytes are copied: only the newest receive buffer stays.
        if (buffers_.size() > 1) buffers_.erase(buffers_.begin(), buffers_.end() - 1);
        return false;
    }
    // The bytes the headers still promise, used to estimate disk needs; a read-to-close body
    // promises none.
    const std::uint64_t expected =
        state_ == State::LengthBody ? contentLength_ - received_ : (state_ == State::ChunkData ? chunkSize_ - received_ : 0);
    if (!DownloadRoom(length, std::max<std::uint64_t>(expected, length))) return true;
    if (!downloadFile_ && heldFile_) {
        downloadFile_ = heldFile_;
    } else if (!downloadFile_) {
        // A temporary file of this download's own beside the target: two
        // downloads of one name neither share nor mix their bytes.
        downloadFile_ = platform::OpenTempFileBeneath(
            downloadFolder_, FileNameToUtf8(downloadPath_, GetTextEncodingMode()), &downloadTemp_);
        if (!downloadFile_) {
            downloadTemp_.clear();
            return true;
        }
    }
    // A short fwrite counts as a failure.
    if (length && std::fwrite(bytes, 1, length, downloadFile_) != length) return true;
    downloadSize_ += length;
    // Only the newest receive buffer stays in memory during a download.
    if (buffers_.size() > 1) buffers_.erase(buffers_.begin(), buffers_.end() - 1);
    return false;
}

// The size limit is checked on every call, and the disk only now and then. A freeMargin_ of 0
// turns the disk check off. Because nextSpaceCheck_ starts at 0, the first write always asks the
// disk.
bool CHttpSocket::DownloadRoom(std::uint64_t bytes, std::uint64_t expected) {
    if (downloadSize_ + bytes > downloadLimit_) {
        limitStage_ = STAGE_DOWNLOAD_TOO_LARGE;
        return false;
    }
    // The disk is asked at the first write and then once per
    // kFreeSpaceCheckBytes written.
    if (freeMargin_ == 0 || downloadSize_ + bytes < nextSpaceCheck_) return true;
    nextSpaceCheck_ = downloadSize_ + bytes + kFreeSpaceCheckBytes;
    const std::int64_t free = platform::FreeDiskBytes(downloadFolder_);
    // When free space cannot be measured, the write goes ahead under the size limit alone.
    if (free < 0) return true;  // cannot be told: the size limit still holds
    const std::uint64_t coming = std::max(expected, std::min<std::uint64_t>(kFreeSpaceCheckBytes, downloadLimit_));
    // Comparing before subtracting keeps the unsigned result from wrapping. For example, with 100
    // bytes free, 30 coming and a margin of 80, 70 is left, which is less than 80, so the write is
    // refused.
    if (static_cast<std::uint64_t>(free) < coming || static_cast<std::uint64_t>(free) - coming < freeMargin_) {
        limitStage_ = STAGE_DISK_SPACE;
        return false;
    }
    return true;
}

bool CHttpSocket::Finish(std::unique_ptr<char[]>* body, std::uint64_t* length) {
    if (!Downloads()) {
        // Even an empty body returns a one-byte buffer holding the NUL, so *body is never null.
        if (!memoryBody_) memoryBody_.reset(new char[1]);
        memoryBody_[static_cast<std::size_t>(memorySize_)] = '\0';
        // Ownership goes to the caller; when body is null, the buffer is freed by the reset below.
        if (body) *body = std::move(memoryBody_);
        if (length) *length = memorySize_;
        memoryBody_.reset();
        memorySize_ = memoryCapacity_ = 0;
        return false;
    }
    // An empty body still makes an (empty) file.
    if (!downloadFile_ && WriteBody(nullptr, 0)) return Failure(WriteStage(STAGE_DOWNLOAD));
    if (downloadFile_ == heldFile_) {
        // The caller's file is only flushed: the caller puts it in place.
        if (std::fflush(downloadFile_) != 0 || std::ferror(downloadFile_)) return Failure(STAGE_DOWNLOAD);
        downloadFile_ = nullptr;
        // Both pointers are cleared, so the next download opens its own temporary file unless the
        // caller provides another.
        heldFile_ = nullptr;
    } else {
        // The bytes reach the disk before the file takes the target's name.
        std::FILE* file = downloadFile_;
        // Cleared first, because once committed the file is no longer this socket's to discard if
        // Failure runs.
        downloadFile_ = nullptr;
        const bool placed = platform::CommitTempFileBeneath(file, downloadFolder_, downloadTemp_,
                                                            FileNameToUtf8(downloadPath_, GetTextEncodingMode()));
        downloadTemp_.clear();
        if (!placed) return Failure(STAGE_DOWNLOAD);
    }
    // For downloads, *body is left untouched and only the byte count is reported.
    if (length) *length = downloadSize_;
    downloadTemp_.clear();
    downloadSize_ = 0;
    downloadPath_.clear();
    downloadFolder_.clear();
    return false;
}

}  // namespace quenlow
