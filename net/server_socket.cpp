#include "net/server_socket.h"

#include "platform/clock.h"
#include "platform/log.h"

namespace quenlow {

// ---------------------------------------------------------------------------
// CActor

CActor::CActor(platform::SocketHandle socket, std::string peerAddress)
    : socket_(socket),
      peer_(std::move(peerAddress)),
      localPort_(platform::LocalPort(socket)),
      buffer_(new char[kReceiveBufferSize + 1]),
      lastProgress_(platform::GetTime()) {}

CActor::~CActor() { Close(); }

bool CActor::OnReceive(const char* bytes, std::uint32_t length) {
    Touch();
    QueueSend(std::string(bytes, length));
    return false;
}

bool CActor::IsFinished() { return false; }

void CActor::QueueSend(std::string bytes) {
    if (bytes.empty()) return;
    queuedBytes_ += bytes.size();
    sendQueue_.push_back(std::move(bytes));
}

void CActor::Touch() { lastProgress_ = platform::GetTime(); }

void CActor::CloseAfterSend() { closing_ = true; }

void CActor::Close() {
    if (socket_ != platform::kNoSocket) platform::CloseSocket(socket_);
    socket_ = platform::kNoSocket;
}

bool CActor::HasTimedOut(std::uint32_t now) const {
    if (draining_) return platform::Elapsed(now, drainStart_) >= static_cast<std::int32_t>(kLingerMs);
    return platform::Elapsed(now, lastProgress_) >= static_cast<std::int32_t>(kIdleTimeoutMs);
}

bool CActor::Receive() {
    if (socket_ == platform::kNoSocket) return true;
    int error = 0;
    const std::int64_t n = platform::ReceiveSocket(socket_, buffer_.get(), kReceiveBufferSize, &error);
    if (n == 0) {
        Close();
        return true;
    }
    if (n < 0) {
        if (error == platform::kWsaEWouldBlock) return false;
        Close();
        return true;
    }
    // A closing connection reads no further requests.
    if (closing_) return false;
    buffer_[static_cast<std::size_t>(n)] = '\0';
    if (OnReceive(buffer_.get(), static_cast<std::uint32_t>(n))) {
        Close();
        return true;
    }
    return false;
}

bool CActor::Send() {
    if (socket_ == platform::kNoSocket) return true;
    while (!sendQueue_.empty()) {
        const std::string& front = sendQueue_.front();
        int error = 0;
        const std::int64_t sent =
            platform::SendSocket(socket_, front.data() + sendOffset_, front.size() - sendOffset_, &error);
        if (sent < 0) {
            if (error == platform::kWsaEWouldBlock) return false;
            Close();
            return true;
        }
        Touch();
        sendOffset_ += static_cast<std::size_t>(sent);
        if (sendOffset_ < front.size()) return false;
        queuedBytes_ -= front.size();
        sendQueue_.pop_front();
        sendOffset_ = 0;
    }
    if (closing_ && !draining_) {
        // Our side ends here; the client's last bytes are read and dropped
        // until it closes (closing at once could reset the connection before
        // the client has read the reply).
        platform::ShutdownSocketSend(socket_);
        draining_ = true;
        drainStart_ = platform::GetTime();
    }
    return false;
}

// ---------------------------------------------------------------------------
// CActorFactory

std::unique_ptr<CActor> CActorFactory::Create(platform::SocketHandle socket, const std::string& peerAddress) {
    return std::make_unique<CActor>(socket, peerAddress);
}

std::string CActorFactory::RefusalReply() { return std::string(); }

// ---------------------------------------------------------------------------
// CServerSocket

CServerSocket::CServerSocket(std::uint16_t port, std::shared_ptr<CActorFactory> factory)
    : port_(port), factory_(std::move(factory)) {}

CServerSocket::~CServerSocket() { Close(); }

std::size_t CServerSocket::GetQueuedOutputBytes() const {
    std::size_t total = 0;
    for (const auto& [socket, actor] : actors_) total += actor->QueuedBytes();
    return total;
}

void CServerSocket::Close() {
    if (polling_) {
        // An actor's code closed the server: the poll that runs it finishes
        // first.
        closeRequested_ = true;
        return;
    }
    closeRequested_ = false;
    for (platform::SocketHandle s : listeners_) platform::CloseSocket(s);
    listeners_.clear();
    actors_.clear();
    boundPort_ = 0;
}

bool CServerSocket::Listen() {
    // IPv4 first: with port 0 its free port is taken for IPv6 too.
    platform::SocketAddress v4, v6;
    platform::NumericAddress("127.0.0.1", port_, &v4);
    int error = 0;
    const platform::SocketHandle s4 = platform::ListenSocket(v4, kBacklog, &error);
    if (s4 == platform::kNoSocket) {
        if (!reportedListenFailure_) {
            FoundationLog(LOG_ERROR, "debug server: cannot listen on 127.0.0.1:%u (%d)", port_, error);
            reportedListenFailure_ = true;
        }
        return false;
    }
    listeners_.push_back(s4);
    boundPort_ = platform::LocalPort(s4);
    platform::NumericAddress("::1", boundPort_, &v6);
    const platform::SocketHandle s6 = platform::ListenSocket(v6, kBacklog, &error);
    // A machine without IPv6 is served on IPv4 alone.
    if (s6 != platform::kNoSocket) listeners_.push_back(s6);
    reportedListenFailure_ = false;
    return true;
}

void CServerSocket::Accept(platform::SocketHandle listener) {
    std::string peer;
    int error = 0;
    const platform::SocketHandle s = platform::AcceptSocket(listener, &peer, &error);
    if (s == platform::kNoSocket) {
        if (error != platform::kWsaEWouldBlock) {
            FoundationLog(LOG_WARNING, "debug server: accept failed (%d)", error);
        }
        return;
    }
    // Only the player's own processes reach the server: another user's
    // connection is closed before a byte of it is read, and so is one whose
    // user cannot be told.
    long owner = -1;
    if (sameUserOnly_ && !platform::PeerIsSameUser(s, &owner)) {
        if (owner >= 0) {
            FoundationLog(LOG_ERROR, "debug server: refused a connection from %s: it comes from another user (uid %ld)",
                          peer.c_str(), owner);
        } else if (platform::PeerHasClosed(s)) {
            // Its peer closed or reset it before the server took it (a
            // client that gave up waiting, such as a game that met another
            // game's server): the kernel lists only a closed end, or none,
            // and the connection can do nothing.
            FoundationLog(LOG_NOTICE, "debug server: dropped a connection from %s that its peer had already closed",
                          peer.c_str());
        } else {
            FoundationLog(LOG_ERROR, "debug server: refused a connection from %s: its user cannot be told", peer.c_str());
        }
        platform::CloseSocket(s);
        return;
    }
    if (actors_.size() >= kMaxConnections) {
        const std::string reply = factory_ ? factory_->RefusalReply() : std::string();
        if (!reply.empty()) platform::SendSocket(s, reply.data(), reply.size(), &error);
        platform::ShutdownSocketSend(s);
        platform::CloseSocket(s);
        return;
    }
    std::unique_ptr<CActor> actor = factory_ ? factory_->Create(s, peer) : std::make_unique<CActor>(s, peer);
    if (!actor) {
        platform::CloseSocket(s);
        return;
    }
    actors_[s] = std::move(actor);
}

void CServerSocket::Poll() {
    // Code run by an actor (Lua sent to the debug server, a tag waiting for
    // the network) may poll again: that poll does nothing.
    if (polling_) return;
    polling_ = true;
    PollOnce();
    polling_ = false;
    if (closeRequested_) Close();
}

void CServerSocket::PollOnce() {
    if (listeners_.empty() && !Listen()) return;

    // Finished and silent connections go first.
    const std::uint32_t now = platform::GetTime();
    for (auto it = actors_.begin(); it != actors_.end();) {
        CActor& a = *it->second;
        if (!a.IsOpen() || a.IsFinished() || a.HasTimedOut(now)) {
            it = actors_.erase(it);
        } else {
            // Requests kept while the output was full go on once it drained.
            if (a.HoldsInput() && !a.IsOutputFull()) a.ResumeInput();
            ++it;
        }
        if (closeRequested_) return;
    }

    items_.clear();
    itemActors_.clear();
    for (platform::SocketHandle s : listeners_) {
        platform::PollItem item;
        item.socket = s;
        item.wantRead = true;
        items_.push_back(item);
        itemActors_.push_back(nullptr);
    }
    for (auto& [socket, actor] : actors_) {
        platform::PollItem item;
        item.socket = socket;
        item.wantRead = actor->WantsInput();
        item.wantWrite = actor->HasPendingSend();
        items_.push_back(item);
        itemActors_.push_back(actor.get());
    }
    int error = 0;
    const int ready = platform::PollSockets(items_.data(), items_.size(), 0, &error);
    if (ready < 0) {
        FoundationLog(LOG_ERROR, "debug server: poll failed (%d)", error);
        Close();
        return;
    }
    if (ready == 0) return;

    for (std::size_t i = 0; i < items_.size(); ++i) {
        const platform::PollItem& item = items_[i];
        CActor* actor = itemActors_[i];
        if (!actor) {
            if (item.readable) Accept(item.socket);
            continue;
        }
        bool done = false;
        if (item.readable) {
            done = actor->Receive();
            // A reply made by this receive goes out at once when the socket
            // takes it.
            if (!done && actor->HasPendingSend()) done = actor->Send();
        } else if (item.writable) {
            done = actor->Send();
            // Room in the output: the requests that waited for it are served.
            if (!done && actor->HoldsInput() && !actor->IsOutputFull()) {
                actor->ResumeInput();
                if (actor->HasPendingSend()) done = actor->Send();
            }
        }
        if (done) actors_.erase(item.socket);
        if (closeRequested_) return;
    }
}

}  // namespace quenlow
