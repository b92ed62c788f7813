/*
 * Wraps POSIX TCP sockets and name lookup, reporting every failure as a kWsa code translated from
 * errno or from getaddrinfo's codes. AddressLookup answers numeric hosts at once; other hosts are
 * resolved through glibc's getaddrinfo_a and checked on each Poll. Lookups dropped while still
 * running are parked on a locked list until they finish. Stream sockets are non-blocking: a caller
 * connects, waits in PollSockets until the socket is writable, then reads PendingSocketError.
 * PeerIsSameUser matches a connection's ends against the kernel's /proc TCP tables, which list
 * only this machine's sockets, to learn which user holds the other end.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string_view>

namespace quenlow::platform {

namespace {

// Pairs an errno value with the kWsa code reported for it.
struct ErrnoEntry {
    int err;
    int wsa;
};

// Several errno values share one code. For example, EAGAIN and EINPROGRESS both become
// kWsaEWouldBlock, which is what a non-blocking connect in progress reports.
constexpr ErrnoEntry kErrnoTable[] = {
    {EINTR, kWsaEIntr},
    {EBADF, kWsaEBadF},
    {EACCES, kWsaEAccess},
    {EPERM, kWsaEAccess},
    {EFAULT, kWsaEFault},
    {EINVAL, kWsaEInval},
    {EMFILE, kWsaEMFile},
    {ENFILE, kWsaEMFile},
    {EAGAIN, kWsaEWouldBlock},
    {EINPROGRESS, kWsaEWouldBlock},
    {EALREADY, kWsaEAlready},
    {ENOTSOCK, kWsaENotSock},
    {EDESTADDRREQ, kWsaEDestAddrReq},
    {EMSGSIZE, kWsaEMsgSize},
    {EPROTOTYPE, kWsaEProtoType},
    {ENOPROTOOPT, kWsaENoProtoOpt},
    {EPROTONOSUPPORT, kWsaEProtoNoSupport},
    {ESOCKTNOSUPPORT, kWsaESocktNoSupport},
    {EOPNOTSUPP, kWsaEOpNotSupp},
    {EPFNOSUPPORT, kWsaEPfNoSupport},
    {EAFNOSUPPORT, kWsaEAfNoSupport},
    {EADDRINUSE, kWsaEAddrInUse},
    {EADDRNOTAVAIL, kWsaEAddrNotAvail},
    {ENETDOWN, kWsaENetDown},
    {ENETUNREACH, kWsaENetUnreach},
    {ENETRESET, kWsaENetReset},
    {ECONNABORTED, kWsaEConnAborted},
    {ECONNRESET, kWsaEConnReset},
    {EPIPE, kWsaEConnReset},
    {ENOBUFS, kWsaENoBufs},
    {ENOMEM, kWsaENoBufs},
    {EISCONN, kWsaEIsConn},
    {ENOTCONN, kWsaENotConn},
    {ESHUTDOWN, kWsaEShutdown},
    {ETOOMANYREFS, kWsaETooManyRefs},
    {ETIMEDOUT, kWsaETimedOut},
    {ECONNREFUSED, kWsaEConnRefused},
    {ELOOP, kWsaELoop},
    {ENAMETOOLONG, kWsaENameTooLong},
    {EHOSTDOWN, kWsaEHostDown},
    {EHOSTUNREACH, kWsaEHostUnreach},
};

// Must run right after the failing call, before anything else can change errno.
int LastError() { return SocketErrorFromErrno(errno); }

void SetFlag(int fd, int level, int option, int value) {
    ::setsockopt(fd, level, option, &value, sizeof value);
}

// A zeroed linger turns lingering off, so close returns at once while unsent data is still sent in
// the background.
void SetNoLinger(int fd) {
    ::linger off{};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
}

// Copies at most the storage's size and records the copied length; the rest stays zero.
void CopyAddress(const ::sockaddr* address, ::socklen_t length, SocketAddress* out) {
    *out = SocketAddress();
    const std::size_t n = std::min<std::size_t>(length, out->bytes.size());
    std::memcpy(out->bytes.data(), address, n);
    out->length = static_cast<std::uint32_t>(n);
}

const ::sockaddr* AsSockaddr(const SocketAddress& address) {
    return reinterpret_cast<const ::sockaddr*>(address.bytes.data());
}

// Lookups that were dropped while glibc's helper thread still worked on them;
// freed once they are finished.
std::mutex& OrphanMutex() {
    // Kept in function-local statics so they are built on first use, whatever order globals start
    // in.
    static std::mutex m;
    return m;
}
std::vector<AddressLookup::Request*>& Orphans() {
    static std::vector<AddressLookup::Request*> list;
    return list;
}

}  // namespace

// Searches the table in order; an errno with no entry is returned unchanged.
int SocketErrorFromErrno(int err) {
    for (const ErrnoEntry& e : kErrnoTable) {
        if (e.err == err) return e.wsa;
    }
    return err;
}

// err is the errno saved with the lookup and is used only for EAI_SYSTEM. The #ifdef guards leave
// out EAI codes that a platform lacks.
int SocketErrorFromLookup(int lookupError, int err) {
    switch (lookupError) {
        case 0: return 0;
        case EAI_NONAME: return kWsaHostNotFound;
        case EAI_AGAIN: return kWsaTryAgain;
        case EAI_FAIL: return kWsaNoRecovery;
#ifdef EAI_NODATA
        case EAI_NODATA: return kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY: return kWsaNoData;
#endif
        case EAI_FAMILY: return kWsaEAfNoSupport;
        case EAI_SOCKTYPE: return kWsaESocktNoSupport;
        case EAI_SERVICE: return kWsaTypeNotFound;
        case EAI_MEMORY: return kWsaNotEnoughMemory;
        case EAI_BADFLAGS: return kWsaEInval;
#ifdef EAI_CANCELED
        case EAI_CANCELED: return kWsaEIntr;
#endif
        case EAI_SYSTEM: return SocketErrorFromErrno(err);
        // Any other lookup code is treated as unrecoverable.
        default: return kWsaNoRecovery;
    }
}

int SocketAddress::Family() const {
    // An address too short to hold its family counts as AF_UNSPEC, so Host then gives an empty
    // string and Port gives 0.
    if (length < sizeof(::sa_family_t)) return AF_UNSPEC;
    return AsSockaddr(*this)->sa_family;
}

bool SocketAddress::IsIPv6() const { return Family() == AF_INET6; }

std::string SocketAddress::Host() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (Family() == AF_INET) {
        const auto* in = reinterpret_cast<const ::sockaddr_in*>(bytes.data());
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (Family() == AF_INET6) {
        const auto* in6 = reinterpret_cast<const ::sockaddr_in6*>(bytes.data());
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    // Empty for families other than IPv4 and IPv6.
    return text;
}

std::uint16_t SocketAddress::Port() const {
    if (Family() == AF_INET) return ntohs(reinterpret_cast<const ::sockaddr_in*>(bytes.data())->sin_port);
    if (Family() == AF_INET6) return ntohs(reinterpret_cast<const ::sockaddr_in6*>(bytes.data())->sin6_port);
    return 0;
}

bool NumericAddress(const std::string& host, std::uint16_t port, SocketAddress* out) {
    // An embedded NUL would end the C string early, letting text with more after it pass as only
    // its prefix.
    if (host.find('\0') != std::string::npos) return false;
    ::sockaddr_in in{};
    // The IPv4 dotted form is tried first, then IPv6 text.
    if (::inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        CopyAddress(reinterpret_cast<::sockaddr*>(&in), sizeof in, out);
        return true;
    }
    ::sockaddr_in6 in6{};
    if (::inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        CopyAddress(reinterpret_cast<::sockaddr*>(&in6), sizeof in6, out);
        return true;
    }
    return false;
}

// inet_aton also accepts shortened and non-decimal forms that inet_pton refuses. The result is in
// network byte order.
bool ParseIPv4Literal(const std::string& text, std::uint32_t* address) {
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    ::in_addr in{};
    if (::inet_aton(text.c_str(), &in) == 0) return false;
    if (address) *address = in.s_addr;
    return true;
}

// ---------------------------------------------------------------------------
// Name lookup

struct AddressLookup::Request {
    // The strings and hints live in the request because the gaicb points into them while glibc
    // works, possibly after the AddressLookup is gone.
    std::string host;
    std::string service;
    ::addrinfo hints{};
    ::gaicb block{};
};

namespace {

// Frees the orphaned lookups that have finished. Caller holds no lock.
void ReapOrphans() {
    // Takes the lock itself, so callers must not hold it.
    std::lock_guard<std::mutex> lock(OrphanMutex());
    auto& list = Orphans();
    for (auto it = list.begin(); it != list.end();) {
        AddressLookup::Request* r = *it;
        // A lookup still running is kept for a later pass. Finished ones have their results freed
        // and are removed.
        if (::gai_error(&r->block) == EAI_INPROGRESS) {
            ++it;
            continue;
        }
        if (r->block.ar_result) ::freeaddrinfo(r->block.ar_result);
        delete r;
        it = list.erase(it);
    }
}

}  // namespace

AddressLookup::AddressLookup() = default;

AddressLookup::~AddressLookup() { Reset(); }

// Drops any lookup in flight and returns to Idle with no error and no addresses.
void AddressLookup::Reset() {
    if (request_) {
        Request* r = request_;
        request_ = nullptr;
        // A lookup that glibc cannot cancel is still using r on its helper thread, so r goes to
        // the orphan list. A cancelled or finished lookup is freed here.
        const int cancel = ::gai_cancel(&r->block);
        if (cancel == EAI_NOTCANCELED) {
            std::lock_guard<std::mutex> lock(OrphanMutex());
            Orphans().push_back(r);
        } else {
            if (r->block.ar_result) ::freeaddrinfo(r->block.ar_result);
            delete r;
        }
    }
    state_ = State::Idle;
    error_ = 0;
    addresses_.clear();
}

void AddressLookup::Start(const std::string& host, std::uint16_t port) {
    Reset();
    // Orphans are reaped only here, so they are freed when a later lookup starts.
    ReapOrphans();
    state_ = State::Pending;
    // An empty host, or one with an embedded NUL, fails at once with kWsaHostNotFound.
    if (host.empty() || host.find('\0') != std::string::npos) {
        state_ = State::Failed;
        error_ = kWsaHostNotFound;
        return;
    }
    SocketAddress numeric;
    // A numeric host needs no lookup: the state is Done at once, with one address carrying the
    // given port.
    if (NumericAddress(host, port, &numeric)) {
        addresses_.push_back(numeric);
        state_ = State::Done;
        return;
    }
    auto* r = new Request;
    r->host = host;
    // The port goes in as a decimal service string, so every result already carries it.
    r->service = std::to_string(port);
    r->hints.ai_family = AF_UNSPEC;
    // Only stream sockets are asked for, giving one result per address instead of one per socket
    // type.
    r->hints.ai_socktype = SOCK_STREAM;
    r->block.ar_name = r->host.c_str();
    r->block.ar_service = r->service.c_str();
    r->block.ar_request = &r->hints;
    ::gaicb* list[1] = {&r->block};
    // With GAI_NOWAIT the call returns once the lookup is queued; Poll then asks gai_error for its
    // state.
    const int started = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (started != 0) {
        // errno is saved in case the start failure is EAI_SYSTEM.
        const int err = errno;
        delete r;
        Finish(started, err);
        return;
    }
    request_ = r;
}

AddressLookup::State AddressLookup::Poll() {
    // There is nothing to check unless a lookup is in flight, so a finished state is returned
    // unchanged.
    if (state_ != State::Pending || !request_) return state_;
    const int status = ::gai_error(&request_->block);
    if (status == EAI_INPROGRESS) return state_;
    // Saved before freeaddrinfo and delete can change it, in case status is EAI_SYSTEM.
    const int err = errno;
    if (status == 0) {
        for (const ::addrinfo* a = request_->block.ar_result; a; a = a->ai_next) {
            // Only IPv4 and IPv6 results are kept.
            if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
            SocketAddress address;
            CopyAddress(a->ai_addr, a->ai_addrlen, &address);
            addresses_.push_back(address);
        }
    }
    if (request_->block.ar_result) ::freeaddrinfo(request_->block.ar_result);
    delete request_;
    request_ = nullptr;
    // A lookup that succeeded but gave no IPv4 or IPv6 address is reported as host not found.
    if (status == 0 && addresses_.empty()) {
        Finish(EAI_NONAME, 0);
    } else {
        Finish(status, err);
    }
    return state_;
}

// A failure clears any addresses, so Failed never comes with results.
void AddressLookup::Finish(int result, int err) {
    if (result == 0) {
        state_ = State::Done;
        error_ = 0;
    } else {
        state_ = State::Failed;
        error_ = SocketErrorFromLookup(result, err);
        addresses_.clear();
    }
}

// ---------------------------------------------------------------------------
// Stream sockets

SocketHandle OpenStreamSocket(const SocketAddress& address, int* error) {
    // Non-blocking from the start, so connect usually reports kWsaEWouldBlock. The caller then
    // waits for writability in PollSockets and asks PendingSocketError for the outcome.
    const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        if (error) *error = LastError();
        return kNoSocket;
    }
    SetNoLinger(fd);
    // TCP_NODELAY sends small writes at once instead of holding them back to be joined.
    SetFlag(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    return fd;
}

int ConnectSocket(SocketHandle socket, const SocketAddress& address) {
    if (::connect(socket, AsSockaddr(address), address.length) == 0) return 0;
    return LastError();
}

int PendingSocketError(SocketHandle socket) {
    int value = 0;
    ::socklen_t length = sizeof value;
    // SO_ERROR holds an errno value, so it goes through the same table; reading it also clears it.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &length) != 0) return LastError();
    return value == 0 ? 0 : SocketErrorFromErrno(value);
}

std::int64_t SendSocket(SocketHandle socket, const void* bytes, std::size_t length, int* error) {
    for (;;) {
        // MSG_NOSIGNAL turns a send on a closed connection into EPIPE, reported as kWsaEConnReset,
        // instead of raising SIGPIPE. The count returned may be smaller than length; interrupted
        // sends are repeated.
        const ::ssize_t n = ::send(socket, bytes, length, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (error) *error = LastError();
        return -1;
    }
}

std::int64_t ReceiveSocket(SocketHandle socket, void* buffer, std::size_t length, int* error) {
    for (;;) {
        // 0 means the peer has shut its sending side.
        const ::ssize_t n = ::recv(socket, buffer, length, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (error) *error = LastError();
        return -1;
    }
}

// Only the sending side is shut: the peer sees the end of the stream while this side can still
// receive.
void ShutdownSocketSend(SocketHandle socket) {
    if (socket >= 0) ::shutdown(socket, SHUT_WR);
}

void CloseSocket(SocketHandle socket) {
    // Shutting down both directions first ends the connection even if another descriptor still
    // refers to the socket.
    if (socket < 0) return;
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

SocketHandle ListenSocket(const SocketAddress& address, int backlog, int* error) {
    const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        if (error) *error = LastError();
        return kNoSocket;
    }
    SetNoLinger(fd);
    // SO_REUSEADDR lets the port be bound again while old connections on it are still in
    // time-wait.
    SetFlag(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    SetFlag(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    // An IPv6 listener is limited to IPv6, so an IPv4 listener can be bound beside it on the same
    // port.
    if (address.Family() == AF_INET6) SetFlag(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    // If either bind or listen fails, the socket is closed and the failing call's error is
    // reported.
    if (::bind(fd, AsSockaddr(address), address.length) != 0 || ::listen(fd, backlog) != 0) {
        if (error) *error = LastError();
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

// Returns 0 when the socket's address cannot be read or is neither IPv4 nor IPv6. After binding
// port 0, it gives the port the system chose.
std::uint16_t LocalPort(SocketHandle socket) {
    ::sockaddr_storage storage{};
    ::socklen_t length = sizeof storage;
    if (::getsockname(socket, reinterpret_cast<::sockaddr*>(&storage), &length) != 0) return 0;
    SocketAddress address;
    CopyAddress(reinterpret_cast<::sockaddr*>(&storage), length, &address);
    return address.Port();
}

SocketHandle AcceptSocket(SocketHandle listener, std::string* peerHost, int* error) {
    ::sockaddr_storage storage{};
    ::socklen_t length = sizeof storage;
    int fd;
    // Repeated while interrupted. Accepted sockets are made non-blocking and close-on-exec, like
    // the others.
    do {
        fd = ::accept4(listener, reinterpret_cast<::sockaddr*>(&storage), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error) *error = LastError();
        return kNoSocket;
    }
    SetFlag(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    if (peerHost) {
        char host[NI_MAXHOST] = {};
        // NI_NUMERICHOST gives the address as text without a name lookup; on failure the host is
        // left empty.
        if (::getnameinfo(reinterpret_cast<::sockaddr*>(&storage), length, host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST) == 0) {
            *peerHost = host;
        } else {
            peerHost->clear();
        }
    }
    return fd;
}

bool LocalAddress(SocketHandle socket, SocketAddress* out) {
    ::sockaddr_storage storage{};
    ::socklen_t length = sizeof storage;
    if (::getsockname(socket, reinterpret_cast<::sockaddr*>(&storage), &length) != 0) return false;
    CopyAddress(reinterpret_cast<::sockaddr*>(&storage), length, out);
    return true;
}

bool PeerAddress(SocketHandle socket, SocketAddress* out) {
    ::sockaddr_storage storage{};
    ::socklen_t length = sizeof storage;
    // False when the socket has no peer, for example when it is not connected.
    if (::getpeername(socket, reinterpret_cast<::sockaddr*>(&storage), &length) != 0) return false;
    CopyAddress(reinterpret_cast<::sockaddr*>(&storage), length, out);
    return true;
}

namespace {

// One end of a TCP socket: an IPv6 address (IPv4 ones mapped) and a port.
struct TcpEnd {
    // Sixteen bytes in network order. IPv4 ends take the IPv4-mapped form, so ends from both
    // tables compare the same way.
    std::array<unsigned char, 16> address{};
    std::uint16_t port = 0;
    bool operator==(const TcpEnd&) const = default;
};

bool EndOf(const SocketAddress& a, TcpEnd* out) {
    *out = TcpEnd();
    out->port = a.Port();
    if (a.Family() == AF_INET) {
        const auto* in = reinterpret_cast<const ::sockaddr_in*>(a.bytes.data());
        // The IPv4-mapped form is ten zero bytes, two 0xFF bytes, then the four IPv4 bytes.
        out->address[10] = out->address[11] = 0xFF;
        std::memcpy(out->address.data() + 12, &in->sin_addr, 4);
        return true;
    }
    if (a.Family() == AF_INET6) {
        const auto* in6 = reinterpret_cast<const ::sockaddr_in6*>(a.bytes.data());
        std::memcpy(out->address.data(), &in6->sin6_addr, 16);
        return true;
    }
    return false;
}

// Takes at most eight digits, so the value always fits in 32 bits; an empty or non-hex text fails.
// "0050" gives 80.
bool HexValue(std::string_view text, std::uint32_t* out) {
    if (text.empty() || text.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    *out = v;
    return true;
}

// "0100007F:1F90" (IPv4) or 32 hexadecimal digits and a port (IPv6): the
// address is written as 32-bit words, each the host's reading of four bytes
// of the address in network order.
bool ParseEnd(std::string_view text, TcpEnd* out) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view address = text.substr(0, colon);
    std::uint32_t port = 0;
    // The port is a plain hex number, for example "0050" for 80. Values over 0xFFFF are refused.
    if (!HexValue(text.substr(colon + 1), &port) || port > 0xFFFF) return false;
    *out = TcpEnd();
    out->port = static_cast<std::uint16_t>(port);
    if (address.size() == 8) {
        std::uint32_t word = 0;
        if (!HexValue(address, &word)) return false;
        out->address[10] = out->address[11] = 0xFF;
        // The table wrote the host's reading of the four network-order bytes, so copying the word
        // back into memory restores them in network order on either byte order.
        std::memcpy(out->address.data() + 12, &word, 4);
        return true;
    }
    // Any length other than 8 or 32 digits is not an address.
    if (address.size() != 32) return false;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = 0;
        if (!HexValue(address.substr(static_cast<std::size_t>(i) * 8, 8), &word)) return false;
        std::memcpy(out->address.data() + i * 4, &word, 4);
    }
    return true;
}

// A user id written in decimal; -1 for anything else.
long UserIdValue(std::string_view text) {
    if (text.empty()) return -1;
    long value = 0;
    for (char c : text) {
        // The bound check stops the value from growing without limit; a longer number gives -1.
        if (c < '0' || c > '9' || value > 0x7FFFFFFF) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// An inode number in decimal other than 0.
bool IsLiveInode(std::string_view text) {
    if (text.empty()) return false;
    bool nonZero = false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // An inode made only of zeros, such as "0" or "00", does not count as live.
        nonZero = nonZero || c != '0';
    }
    return nonZero;
}

// Reads the whole file in 64 KiB pieces until end of file, since /proc files do not report a
// useful size. A file that cannot be opened gives an empty string.
std::string ReadProcFile(const char* path) {
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[65536];
    for (;;) {
        const ::ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

// Returns the uid from the first live line, in any table, whose ends match; -1 when no line does.
long FindTcpSocketOwner(const std::vector<std::string>& tables, const SocketAddress& end, const SocketAddress& peer) {
    TcpEnd wantLocal, wantRemote;
    // The peer's own socket: its local end is our peer, its remote end is us.
    if (!EndOf(peer, &wantLocal) || !EndOf(end, &wantRemote)) return -1;
    for (const std::string& table : tables) {
        // Each line starts after a newline, so the first line is never read as an entry.
        std::size_t at = table.find('\n');  // the heading
        while (at != std::string::npos && at < table.size()) {
            const std::size_t start = at + 1;
            at = table.find('\n', start);
            const std::string_view line(table.data() + start, (at == std::string::npos ? table.size() : at) - start);
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
            std::string_view fields[10];
            std::size_t count = 0, i = 0;
            // Splits on spaces and tabs into at most ten fields, stopping at the inode. Shorter
            // lines, such as a trailing empty line, are skipped.
            while (count < 10 && i < line.size()) {
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
                const std::size_t fieldStart = i;
                while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
                if (i > fieldStart) fields[count++] = line.substr(fieldStart, i - fieldStart);
            }
            if (count < 10) continue;
            TcpEnd local, remote;
            // Lines whose ends do not parse are skipped rather than treated as errors.
            if (!ParseEnd(fields[1], &local) || !ParseEnd(fields[2], &remote)) continue;
            if (!(local == wantLocal) || !(remote == wantRemote)) continue;
            // Only a socket that a process still holds has an inode. A closed
            // one (time-wait, or orphaned while its last bytes go out) lists
            // uid 0 or the uid it had, and vouches for nobody: another line
            // of the same ends may still be a live one.
            const long uid = UserIdValue(fields[7]);
            if (uid >= 0 && IsLiveInode(fields[9])) return uid;
        }
    }
    return -1;
}

bool PeerIsSameUser(SocketHandle socket, long* owner) {
    if (owner) *owner = -1;
    SocketAddress end, peer;
    // Both ends are needed to find the peer's line.
    if (!LocalAddress(socket, &end) || !PeerAddress(socket, &peer)) return false;
    // IPv4 sockets are listed in tcp, and IPv6 ones, IPv4-mapped included, in tcp6, so both files
    // are searched.
    const std::vector<std::string> tables = {ReadProcFile("/proc/net/tcp"), ReadProcFile("/proc/net/tcp6")};
    const long uid = FindTcpSocketOwner(tables, end, peer);
    if (owner) *owner = uid;
    // Compared with the real user id. A peer that was not found, for example one on another
    // machine, gives false with *owner set to -1.
    return uid >= 0 && static_cast<unsigned long>(uid) == static_cast<unsigned long>(::getuid());
}

bool PeerHasClosed(SocketHandle socket) {
    ::tcp_info info{};
    ::socklen_t length = sizeof info;
    // If the state cannot be read, the peer is not taken as closed.
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    // CLOSE_WAIT: it closed; CLOSE: it reset the connection (or both ends
    // are done).
    return info.tcpi_state == TCP_CLOSE_WAIT || info.tcpi_state == TCP_CLOSE;
}

int PollSockets(PollItem* items, std::size_t count, int timeoutMs, int* error) {
    // Small sets live on the stack; a poll runs every frame.
    constexpr std::size_t kStack = 80;
    ::pollfd stackFds[kStack];
    std::vector<::pollfd> heapFds;
    ::pollfd* fds = stackFds;
    // More than 80 sockets move to a heap array sized to count.
    if (count > kStack) {
        heapFds.resize(count);
        fds = heapFds.data();
    }
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].fd = items[i].socket;
        fds[i].events = static_cast<short>((items[i].wantRead ? POLLIN : 0) | (items[i].wantWrite ? POLLOUT : 0));
        fds[i].revents = 0;
        // Flags are cleared first, so a timeout or an invalid socket leaves both flags false.
        items[i].readable = items[i].writable = false;
    }
    int n;
    // An interrupted poll is repeated only with a zero timeout. With a waiting timeout, an
    // interruption returns -1 with kWsaEIntr.
    do {
        n = ::poll(fds, count, timeoutMs);
    } while (n < 0 && errno == EINTR && timeoutMs == 0);
    if (n < 0) {
        if (error) *error = LastError();
        return -1;
    }
    if (n == 0) return 0;
    for (std::size_t i = 0; i < count; ++i) {
        const short r = fds[i].revents;
        // POLLNVAL marks a handle that is not open; its flags stay false.
        if (r & POLLNVAL) continue;
        // Hang-up and error count as readable, so the next receive reports the end or the error.
        // An error also counts as writable, so a failed connect shows up and can be read through
        // PendingSocketError. Only the directions that were asked for are set.
        items[i].readable = (r & (POLLIN | POLLHUP | POLLERR)) != 0 && items[i].wantRead;
        items[i].writable = (r & (POLLOUT | POLLERR)) != 0 && items[i].wantWrite;
    }
    return n;
}

// Finds the local IPv4 address used to reach outside this machine. Connecting a UDP socket sends
// nothing, but it makes the kernel pick a route and a source address, which getsockname then
// reads. Empty when no route or no socket is available.
std::string ProbeLocalIPv4Address() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string();
    std::string result;
    ::sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(192);
    ::inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);
    if (::connect(fd, reinterpret_cast<::sockaddr*>(&target), sizeof target) == 0) {
        ::sockaddr_in local{};
        ::socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<::sockaddr*>(&local), &length) == 0) {
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) result = text;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace quenlow::platform
