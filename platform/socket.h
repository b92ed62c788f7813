#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// TCP sockets for the HTTP client and the debug server: non-blocking stream
// sockets, poll, and name lookup that never blocks the calling thread. Errors
// are reported with the WinSock numbers that scripts see in their messages
// ("(298,10061)"); one table turns errno values into them for every caller.
namespace quenlow::platform {

// WinSock error numbers.
inline constexpr int kWsaEIntr = 10004;
inline constexpr int kWsaEBadF = 10009;
inline constexpr int kWsaEAccess = 10013;
inline constexpr int kWsaEFault = 10014;
inline constexpr int kWsaEInval = 10022;
inline constexpr int kWsaEMFile = 10024;
inline constexpr int kWsaEWouldBlock = 10035;
inline constexpr int kWsaEAlready = 10037;
inline constexpr int kWsaENotSock = 10038;
inline constexpr int kWsaEDestAddrReq = 10039;
inline constexpr int kWsaEMsgSize = 10040;
inline constexpr int kWsaEProtoType = 10041;
inline constexpr int kWsaENoProtoOpt = 10042;
inline constexpr int kWsaEProtoNoSupport = 10043;
inline constexpr int kWsaESocktNoSupport = 10044;
inline constexpr int kWsaEOpNotSupp = 10045;
inline constexpr int kWsaEPfNoSupport = 10046;
inline constexpr int kWsaEAfNoSupport = 10047;
inline constexpr int kWsaEAddrInUse = 10048;
inline constexpr int kWsaEAddrNotAvail = 10049;
inline constexpr int kWsaENetDown = 10050;
inline constexpr int kWsaENetUnreach = 10051;
inline constexpr int kWsaENetReset = 10052;
inline constexpr int kWsaEConnAborted = 10053;
inline constexpr int kWsaEConnReset = 10054;
inline constexpr int kWsaENoBufs = 10055;
inline constexpr int kWsaEIsConn = 10056;
inline constexpr int kWsaENotConn = 10057;
inline constexpr int kWsaEShutdown = 10058;
inline constexpr int kWsaETooManyRefs = 10059;
inline constexpr int kWsaETimedOut = 10060;
inline constexpr int kWsaEConnRefused = 10061;
inline constexpr int kWsaELoop = 10062;
inline constexpr int kWsaENameTooLong = 10063;
inline constexpr int kWsaEHostDown = 10064;
inline constexpr int kWsaEHostUnreach = 10065;
inline constexpr int kWsaTypeNotFound = 10109;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTryAgain = 11002;
inline constexpr int kWsaNoRecovery = 11003;
inline constexpr int kWsaNoData = 11004;
inline constexpr int kWsaNotEnoughMemory = 8;

// The WinSock number for an errno value (EINPROGRESS counts as "would
// block", as a non-blocking connect reports it there). Values the table does
// not know pass through unchanged.
int SocketErrorFromErrno(int err);
// The WinSock number for a getaddrinfo result (EAI_...); err is errno, used
// for EAI_SYSTEM.
int SocketErrorFromLookup(int lookupError, int err);

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

// One socket address (the bytes of a sockaddr_storage).
struct SocketAddress {
    std::array<unsigned char, 128> bytes{};
    std::uint32_t length = 0;

    int Family() const;  // AF_INET or AF_INET6 as the system numbers them
    bool IsIPv6() const;
    // The numeric host ("127.0.0.1", "::1", "::ffff:10.0.0.1") and the port.
    std::string Host() const;
    std::uint16_t Port() const;
};

// The address of a numeric host (IPv4 dotted quad or IPv6 text, no
// brackets) and port, without any lookup. False when the text is not one.
bool NumericAddress(const std::string& host, std::uint16_t port, SocketAddress* out);

// An IPv4 literal as inet_addr reads it (also "10.1", "0x7f.1" and the other
// short forms); the address in network byte order goes to *address.
bool ParseIPv4Literal(const std::string& text, std::uint32_t* address);

// Name lookup of host and port for a stream socket, off the calling thread
// (glibc's getaddrinfo_a). A numeric host is answered at once. A lookup
// dropped while it runs is cancelled or left to finish on its own; the
// helper thread touches nothing but the lookup's own record.
class AddressLookup {
public:
    enum class State { Idle, Pending, Done, Failed };

    AddressLookup();
    ~AddressLookup();
    AddressLookup(const AddressLookup&) = delete;
    AddressLookup& operator=(const AddressLookup&) = delete;

    void Start(const std::string& host, std::uint16_t port);
    // Looks at the lookup without waiting.
    State Poll();
    State GetState() const { return state_; }
    // The WinSock number of a failed lookup.
    int GetError() const { return error_; }
    // The addresses found, in the resolver's order.
    const std::vector<SocketAddress>& GetAddresses() const { return addresses_; }
    // Drops the lookup and its result.
    void Reset();

    struct Request;

private:
    void Finish(int result, int err);

    State state_ = State::Idle;
    int error_ = 0;
    std::vector<SocketAddress> addresses_;
    Request* request_ = nullptr;
};

// A non-blocking, close-on-exec TCP socket of the address's family with
// TCP_NODELAY on and lingering off; kNoSocket on failure (error in *error).
SocketHandle OpenStreamSocket(const SocketAddress& address, int* error);
// Starts connecting: 0 when connected at once, kWsaEWouldBlock while the
// connection is under way, otherwise the error.
int ConnectSocket(SocketHandle socket, const SocketAddress& address);
// The error a connection attempt ended with (SO_ERROR), 0 when none.
int PendingSocketError(SocketHandle socket);
// send without SIGPIPE: bytes sent, or -1 with the error in *error.
std::int64_t SendSocket(SocketHandle socket, const void* bytes, std::size_t length, int* error);
// recv: bytes read (0 when the peer closed), or -1 with the error in *error.
std::int64_t ReceiveSocket(SocketHandle socket, void* buffer, std::size_t length, int* error);
// Stops sending (the peer reads the end of the stream); reading goes on.
void ShutdownSocketSend(SocketHandle socket);
// Shuts both directions down and closes the socket.
void CloseSocket(SocketHandle socket);

// A listening socket bound to the address (SO_REUSEADDR; an IPv6 socket takes
// IPv6 only), non-blocking; kNoSocket on failure (error in *error).
SocketHandle ListenSocket(const SocketAddress& address, int backlog, int* error);
// The port the socket is bound to, 0 when unknown.
std::uint16_t LocalPort(SocketHandle socket);
// Accepts one connection: a non-blocking socket with TCP_NODELAY and the
// peer's numeric host in *peerHost; kNoSocket with the error in *error
// (kWsaEWouldBlock when none was waiting).
SocketHandle AcceptSocket(SocketHandle listener, std::string* peerHost, int* error);

// The address of the socket's own end and of its peer; false when the
// system cannot tell.
bool LocalAddress(SocketHandle socket, SocketAddress* out);
bool PeerAddress(SocketHandle socket, SocketAddress* out);

// The user id owning the TCP socket whose own end is `end` and whose peer is
// `peer`, looked up in tables laid out as /proc/net/tcp and /proc/net/tcp6
// (their whole text; IPv4 ends are also found as IPv4-mapped IPv6 ends); -1
// when no table lists such a socket. Only a live socket counts (one that a
// process holds: its inode is not 0); a closed one, time-wait or orphaned,
// lists uid 0 or a stale uid and tells nobody's.
long FindTcpSocketOwner(const std::vector<std::string>& tables, const SocketAddress& end, const SocketAddress& peer);
// Whether the process at the other end of a connection accepted on this
// machine runs as this process's user: the peer's socket is looked up in
// /proc/net/tcp and /proc/net/tcp6 and its owner compared with getuid().
// False when it cannot be found (or the tables cannot be read, or the peer
// has already closed its end); *owner gets the owner found, -1 for none.
bool PeerIsSameUser(SocketHandle socket, long* owner = nullptr);
// Whether the peer of a connected TCP socket has closed its end: this end has
// received its FIN (the connection waits only for this end's close) or its
// reset (the connection is over). Tells it from the socket's state alone;
// nothing is read.
bool PeerHasClosed(SocketHandle socket);

// One socket of a poll: what is wanted, and what came back.
struct PollItem {
    SocketHandle socket = kNoSocket;
    bool wantRead = false;
    bool wantWrite = false;
    bool readable = false;  // also set on a hang-up or an error, so a read sees it
    bool writable = false;  // also set on an error, so a write sees it
};
// poll over the items with a time-out in milliseconds (0: look and return).
// The number of ready items, or -1 with the error in *error.
int PollSockets(PollItem* items, std::size_t count, int timeoutMs, int* error);

// The machine's own IPv4 address as the system would use it towards the
// internet (a datagram socket connected to 192.0.2.1, which sends nothing),
// dotted; "" when there is none.
std::string ProbeLocalIPv4Address();

}  // namespace quenlow::platform
