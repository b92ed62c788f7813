#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/client_socket.h"

namespace quenlow {

// The client side of HTTP/1.1 over a CClientSocket: SendRequest queues one
// GET or POST; ReceiveResponse, called again and again, parses the response
// as bytes arrive, follows redirects, and hands back the body in memory or
// writes it to a file.
class CHttpSocket : public CClientSocket {
public:
    enum Stage : int {
        STAGE_REQUEST_REFUSED = 101,  // CR, LF or NUL in the target or a header
        STAGE_CLOSED_EARLY = 164,     // the server closed before the response was complete
        STAGE_STATUS_LINE = 234,      // a malformed status line
        STAGE_HEAD_TOO_LARGE = 236,   // a response head over kMaxHeadBytes
        STAGE_HEADER_NAME = 254,      // a header line without a name
        STAGE_HEADER_LINE = 268,      // a header line not ended by CR LF
        STAGE_CONTENT_LENGTH = 284,   // a Content-Length that is not one decimal number
        STAGE_TRANSFER_ENCODING = 322,
        STAGE_REDIRECTS = 340,        // more than kMaxRedirects redirects
        STAGE_REDIRECT_TARGET = 342,  // a Location that is not an http URL
        STAGE_BODY_TOO_LARGE = 344,   // a body in memory over kMaxMemoryBody
        STAGE_DOWNLOAD_TOO_LARGE = 345,  // a download past its size limit
        STAGE_DISK_SPACE = 347,          // a download that would leave the disk under its free margin
        STAGE_WRITE_LAST = 352,
        STAGE_WRITE = 367,
        STAGE_CHUNK_SIZE = 410,  // a chunk-size line that is not 1 to 16 hexadecimal digits
        STAGE_CHUNK_WRITE_LAST = 425,
        STAGE_CHUNK_WRITE = 440,
        STAGE_DOWNLOAD = 521,  // the download file could not be written or put in place
    };

    static constexpr int kMaxRedirects = 10;
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    static constexpr std::uint64_t kMaxMemoryBody = 64ull * 1024 * 1024;
    // The first buffer of a body in memory whose length is not known.
    static constexpr std::uint64_t kFirstMemoryBody = 64ull * 1024;
    static constexpr const char* kUserAgent = "CHttpSocket/1.0 (Windows) Quenlow Framework";
    // The bounds of a download until SetDownloadLimits says otherwise.
    static constexpr std::uint64_t kDefaultDownloadLimit = 1ull << 30;
    static constexpr std::uint64_t kDefaultFreeSpaceMargin = 256ull << 20;
    // The free space is asked again after this many bytes were written.
    static constexpr std::uint64_t kFreeSpaceCheckBytes = 1ull << 20;

    // Port 0 means 80.
    CHttpSocket(std::string host, std::uint16_t port);
    ~CHttpSocket() override;

    // Extra request headers, sent in name order with every request.
    void SetHeaders(std::map<std::string, std::string> headers) { headers_ = std::move(headers); }
    // The next response body goes to this file (an engine file name in the
    // text-encoding mode) below the folder (a UTF-8 path; "" the current
    // directory), written beside it under a temporary name of its own and,
    // once complete and on the disk, renamed over it. Neither its name nor a
    // link leads it out of the folder.
    void SetDownloadPath(std::string path, std::string folder = std::string()) {
        downloadPath_ = std::move(path);
        downloadFolder_ = std::move(folder);
    }
    // The next response body goes into this stream instead, which the caller
    // made (a temporary file that platform::OpenTempFileBeneath made) and
    // holds: written from its start, emptied again when a response is
    // dropped, flushed when the response is complete, and never closed,
    // renamed or removed here. folder (a UTF-8 path) is the one whose disk
    // takes it.
    void SetDownloadFile(std::FILE* file, std::string folder) {
        heldFile_ = file;
        downloadFolder_ = std::move(folder);
    }
    // A download stops when its body would pass maxBytes
    // (STAGE_DOWNLOAD_TOO_LARGE) or leave less than freeMargin bytes free on
    // the disk that takes it (STAGE_DISK_SPACE); its file is then removed.
    void SetDownloadLimits(std::uint64_t maxBytes, std::uint64_t freeMargin) {
        downloadLimit_ = maxBytes;
        freeMargin_ = freeMargin;
    }
    // The Host header, when it is not the connected host: a request sent to
    // a NAT64 address still names the server's own host.
    void SetHostHeader(std::string host) { hostHeader_ = std::move(host); }
    // Redirects to IPv4 literals go through their NAT64 address.
    void SetUseNat64(bool on) { nat64_ = on; }

    // Queues a request and starts sending it. A null body makes a GET, any
    // other (also of length 0) a POST. True on failure.
    bool SendRequest(const std::string& target, const char* body, std::uint32_t length);
    // One step of receiving. True on failure. Otherwise *done tells whether
    // the response is complete: then, in memory mode, *body holds *length
    // bytes and a NUL byte; in download mode *length is the file's size and
    // *body stays untouched. Body and length may be null.
    bool ReceiveResponse(std::unique_ptr<char[]>* body, std::uint64_t* length, bool* done);

    int GetStatusCode() const { return status_; }
    // The headers of the last complete response, names in lower case.
    const std::map<std::string, std::string>& GetResponseHeaders() const { return completedHeaders_; }
    // Drops the response in progress (a partly written download with it).
    // keepLast keeps the newest receive buffer and its unread bytes, which
    // may start the next response.
    void Reset(bool keepLast);

private:
    enum class State { Idle, Header, LengthBody, CloseBody, ChunkSize, ChunkData, ChunkEnd, Trailer, Complete };

    bool Failure(int stage);
    bool Parse(std::unique_ptr<char[]>* body, std::uint64_t* length, bool* done);
    bool HeadComplete();
    bool ParseHead();
    bool StartRedirect(const std::string& location);
    bool WriteBody(const char* bytes, std::size_t length);
    // False, with the stage in limitStage_, when a download may not grow by
    // bytes more (expected is what the response still has to bring, when
    // known).
    bool DownloadRoom(std::uint64_t bytes, std::uint64_t expected);
    // The stage of a failed body write: a limit's, else the given one.
    int WriteStage(int stage) const { return limitStage_ ? limitStage_ : stage; }
    bool Finish(std::unique_ptr<char[]>* body, std::uint64_t* length);
    // Whether the body goes to a file.
    bool Downloads() const { return !downloadPath_.empty() || heldFile_ != nullptr; }
    void DiscardDownload();
    std::string BuildHostHeader() const;

    std::map<std::string, std::string> headers_;
    std::string hostHeader_;
    bool nat64_ = false;
    bool lastRequestPost_ = false;
    std::string requestTarget_;
    int redirects_ = 0;

    State state_ = State::Idle;
    bool needMore_ = true;
    const char* unread_ = nullptr;
    std::size_t unreadCount_ = 0;
    std::vector<std::unique_ptr<char[]>> buffers_;
    std::string head_;
    int status_ = 0;
    std::map<std::string, std::string> responseHeaders_;
    std::map<std::string, std::string> completedHeaders_;
    std::uint64_t contentLength_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t chunkSize_ = 0;
    std::uint64_t bodyTotal_ = 0;
    std::string line_;
    // A body kept in memory: one buffer, sized by Content-Length when there
    // is one, else doubled as the body grows (never past kMaxMemoryBody).
    std::unique_ptr<char[]> memoryBody_;
    std::uint64_t memorySize_ = 0;
    std::uint64_t memoryCapacity_ = 0;

    std::string downloadPath_;
    std::string downloadFolder_;
    std::string downloadTemp_;  // the temporary file's UTF-8 name below downloadFolder_
    std::uint64_t downloadLimit_ = kDefaultDownloadLimit;
    std::uint64_t freeMargin_ = kDefaultFreeSpaceMargin;
    std::uint64_t nextSpaceCheck_ = 0;
    int limitStage_ = 0;
    std::FILE* downloadFile_ = nullptr;
    std::FILE* heldFile_ = nullptr;  // the caller's file (SetDownloadFile), not this socket's
    std::uint64_t downloadSize_ = 0;
};

}  // namespace quenlow
