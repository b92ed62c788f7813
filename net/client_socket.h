#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/socket.h"

namespace quenlow {

// A TCP client connection, polled: Send resolves the host (off the main
// thread), connects without blocking and writes the queued bytes as far as
// the socket takes them; Receive hands back at most one chunk per call.
// Every failure keeps a stage number and the WinSock error code that went
// with it; scripts see both as "(stage,code)".
class CClientSocket {
public:
    enum Stage : int {
        STAGE_LOOKUP = 115,           // name resolution failed (or timed out)
        STAGE_SOCKET = 158,           // socket creation failed
        STAGE_CONNECT = 209,          // connect failed at once
        STAGE_POLL = 277,             // poll failed
        STAGE_CONNECT_PENDING = 298,  // the connection attempt failed or timed out
        STAGE_SEND = 326,             // send failed
        STAGE_NOT_CONNECTED = 367,    // Receive while not connected
        STAGE_NOTHING_YET = 445,      // nothing to read yet (no failure)
        STAGE_RECEIVE = 456,          // recv failed, or the server fell silent
    };

    static constexpr std::uint32_t kInitialReceiveSize = 4095;
    // Receive buffers double while transfers fill them, up to this size.
    static constexpr std::uint32_t kMaxReceiveSize = 1u << 20;
    // A connection attempt (name lookup included) gives up after this long.
    static constexpr std::uint32_t kConnectTimeoutMs = 15000;
    // A connection that brings no byte for this long while Receive is called
    // is given up.
    static constexpr std::uint32_t kReceiveTimeoutMs = 30000;

    CClientSocket(std::string host, std::uint16_t port);
    virtual ~CClientSocket();
    CClientSocket(const CClientSocket&) = delete;
    CClientSocket& operator=(const CClientSocket&) = delete;

    // Resolves and connects on demand, then sends queued bytes as far as the
    // socket accepts them. True on failure; false otherwise, also while the
    // lookup or the connection is still under way (PendingSendBytes tells
    // whether everything went out).
    bool Send();
    // At most one receive. True on failure. Otherwise *buffer is null when
    // nothing was read (or the peer closed: the socket is then idle) or a new
    // buffer of *length bytes followed by a NUL byte.
    bool Receive(std::unique_ptr<char[]>* buffer, std::uint32_t* length);
    // Drops the lookup result and closes the connection; queued bytes stay.
    void Close();
    // The bytes of every queued buffer (the part of the front one already
    // sent included).
    std::uint64_t PendingSendBytes() const { return pendingBytes_; }
    // Kept for callers that switch every socket before use: the sockets are
    // always non-blocking.
    void SetNonBlocking() { nonBlocking_ = true; }

    int GetErrorStage() const { return errorStage_; }
    int GetErrorCode() const { return errorCode_; }
    bool IsConnected() const { return connectState_ == CONNECTED; }
    const std::string& GetHost() const { return host_; }
    std::uint16_t GetPort() const { return port_; }
    std::uint32_t GetReceiveSize() const { return receiveSize_; }

protected:
    enum ConnectState { IDLE = 0, CONNECTING = 1, CONNECTED = 2 };

    void QueueSend(std::string bytes);
    void SetError(int stage, int code) {
        errorStage_ = stage;
        errorCode_ = code;
    }
    // Points the socket at another server (a redirect); call Close first.
    void SetTarget(std::string host, std::uint16_t port) {
        host_ = std::move(host);
        port_ = port;
    }

private:
    bool Fail(int stage, int code);

    std::string host_;
    std::uint16_t port_;
    int errorStage_ = 0;
    int errorCode_ = 0;
    platform::AddressLookup lookup_;
    platform::SocketHandle socket_ = platform::kNoSocket;
    ConnectState connectState_ = IDLE;
    bool nonBlocking_ = false;
    std::deque<std::string> sendQueue_;
    std::size_t sendOffset_ = 0;
    std::uint64_t pendingBytes_ = 0;
    std::uint32_t receiveSize_ = kInitialReceiveSize;
    // A buffer of receiveSize_ + 1 bytes kept from a receive that read nothing.
    std::unique_ptr<char[]> spare_;
    std::uint32_t spareSize_ = 0;
    bool attemptRunning_ = false;
    std::uint32_t attemptStart_ = 0;
    std::uint32_t lastActivity_ = 0;
};

// The machine's IPv4 address as the system would use it towards the
// internet, dotted, or "" when it has none.
std::string GetLocalIPv4Address();

// True when the text is an IPv4 literal in any form inet_addr reads ("10.1",
// "0x7f.0.0.1", ...); the address in network byte order goes to *address.
bool IsIPv4Literal(const std::string& text, std::uint32_t* address = nullptr);

// The NAT64 address (64:ff9b::/96) of a public IPv4 literal, "" for anything
// else: host names and loopback, private and link-local addresses, which a
// NAT64 gateway cannot reach.
std::string SynthesizeNat64Address(const std::string& text);

}  // namespace quenlow
