#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace quenlow {

// One connection of a CServerSocket: receives the connection's bytes and
// queues bytes to send back. The base echoes what it receives.
class CActor {
public:
    // Connections without progress for this long are closed: no request
    // completed, nothing of a reply taken by the client.
    static constexpr std::uint32_t kIdleTimeoutMs = 30000;
    // After a last reply the connection waits this long for the client to
    // close before it closes itself.
    static constexpr std::uint32_t kLingerMs = 2000;
    static constexpr std::size_t kReceiveBufferSize = 64 * 1024;
    // While more than this waits to be sent, the connection is not read and
    // its requests wait: a client that asks faster than it reads holds at
    // most this much and one reply.
    static constexpr std::size_t kMaxQueuedOutput = 4 * 1024 * 1024;

    CActor(platform::SocketHandle socket, std::string peerAddress);
    virtual ~CActor();
    CActor(const CActor&) = delete;
    CActor& operator=(const CActor&) = delete;

    // The received bytes (a NUL byte follows them). True asks the server to
    // close the connection.
    virtual bool OnReceive(const char* bytes, std::uint32_t length);
    // True makes the server close and delete the actor at its next poll.
    virtual bool IsFinished();

    // One receive; true when the actor is done (the client closed, an error).
    bool Receive();
    // Sends queued bytes as far as the socket takes them; true when the
    // actor is done.
    bool Send();
    void Close();

    bool HasPendingSend() const { return !sendQueue_.empty(); }
    // The bytes queued and not yet sent.
    std::size_t QueuedBytes() const { return queuedBytes_ - sendOffset_; }
    bool IsOutputFull() const { return QueuedBytes() > kMaxQueuedOutput; }
    // Received bytes the actor keeps unserved until its output drains.
    virtual bool HoldsInput() const { return false; }
    // Serves kept bytes as far as the output bound allows.
    virtual void ResumeInput() {}
    // Whether the server reads the connection now: not while the output is
    // over its bound or input waits (a closing connection is read and its
    // bytes dropped until the client closes).
    bool WantsInput() const { return closing_ || (!IsOutputFull() && !HoldsInput()); }
    bool IsOpen() const { return socket_ != platform::kNoSocket; }
    platform::SocketHandle GetSocket() const { return socket_; }
    const std::string& GetPeerAddress() const { return peer_; }
    // The server's port that the client connected to.
    std::uint16_t GetLocalPort() const { return localPort_; }
    // True when the idle time-out or the lingering close has run out.
    bool HasTimedOut(std::uint32_t now) const;

protected:
    void QueueSend(std::string bytes);
    // Marks progress: the idle time-out starts again.
    void Touch();
    // Sends what is queued, then ends the connection: further requests are
    // not read, the client's remaining bytes are discarded.
    void CloseAfterSend();
    bool IsClosing() const { return closing_; }

private:
    platform::SocketHandle socket_;
    std::string peer_;
    std::uint16_t localPort_ = 0;
    std::deque<std::string> sendQueue_;
    std::size_t sendOffset_ = 0;
    std::size_t queuedBytes_ = 0;  // all of sendQueue_, the part already sent included
    std::unique_ptr<char[]> buffer_;
    std::uint32_t lastProgress_;
    bool closing_ = false;
    bool draining_ = false;  // our side is shut; waiting for the client's close
    std::uint32_t drainStart_ = 0;
};

// Makes the actor of each accepted connection.
class CActorFactory {
public:
    virtual ~CActorFactory() = default;
    virtual std::unique_ptr<CActor> Create(platform::SocketHandle socket, const std::string& peerAddress);
    // Bytes sent to a connection that the server cannot take because it is
    // full, before it is closed; nothing by default.
    virtual std::string RefusalReply();
};

// A small TCP server without threads, polled once per frame: it listens on
// the loopback addresses only (127.0.0.1 and ::1), accepts connections from
// processes of this process's own user only (others are closed before a
// byte is read) and hands each one to an actor of the factory.
//
// Actors may run code that reaches the server again: a Poll inside Poll does
// nothing, and Close inside Poll takes effect when the outer Poll ends. The
// server must not be destroyed inside its own Poll.
class CServerSocket {
public:
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr int kBacklog = 128;

    // Port 0 takes a free port (see GetPort).
    CServerSocket(std::uint16_t port, std::shared_ptr<CActorFactory> factory);
    virtual ~CServerSocket();
    CServerSocket(const CServerSocket&) = delete;
    CServerSocket& operator=(const CServerSocket&) = delete;

    // One pass without waiting: listen when not yet listening, close
    // finished and silent connections, accept at most one connection per
    // address, receive and send.
    void Poll();
    // Closes the listening sockets and every connection; the next Poll
    // listens again.
    void Close();

    bool IsListening() const { return !listeners_.empty(); }
    // The port listened on (the free port chosen for port 0), 0 before.
    std::uint16_t GetPort() const { return boundPort_; }
    std::size_t GetConnectionCount() const { return actors_.size(); }
    // The bytes all connections have queued and not yet sent.
    std::size_t GetQueuedOutputBytes() const;
    // Whether connections of other users' processes are refused (on by
    // default).
    void SetSameUserOnly(bool on) { sameUserOnly_ = on; }

private:
    void PollOnce();
    bool Listen();
    void Accept(platform::SocketHandle listener);

    std::uint16_t port_;
    std::uint16_t boundPort_ = 0;
    std::shared_ptr<CActorFactory> factory_;
    std::vector<platform::SocketHandle> listeners_;
    std::map<platform::SocketHandle, std::unique_ptr<CActor>> actors_;
    std::vector<platform::PollItem> items_;
    std::vector<CActor*> itemActors_;
    bool reportedListenFailure_ = false;
    bool sameUserOnly_ = true;
    bool polling_ = false;
    bool closeRequested_ = false;
};

}  // namespace quenlow
