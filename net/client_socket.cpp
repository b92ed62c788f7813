/*
 * Drives a non-blocking TCP client connection through repeated calls: each Send moves further
 * through name lookup, socket creation, connect and writing, returning false while work is pending
 * and true on failure. Receive reads at most one chunk once the connection is confirmed. It reuses
 * a buffer kept from an empty read and doubles the size while reads fill it. Failures are recorded
 * through SetError, or through Fail, which also closes, so the next Send starts over with a new
 * lookup. The free functions check IPv4 literals and map public ones into the NAT64 prefix.
 */
#include "net/client_socket.h"

#include <cstdio>

#include "platform/clock.h"

namespace quenlow {

CClientSocket::CClientSocket(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

CClientSocket::~CClientSocket() { Close(); }

void CClientSocket::QueueSend(std::string bytes) {
    pendingBytes_ += bytes.size();
    sendQueue_.push_back(std::move(bytes));
}

// Returns true so callers can write return Fail(...), matching the true-on-failure results; the
// stage and code survive Close, which does not touch them.
bool CClientSocket::Fail(int stage, int code) {
    SetError(stage, code);
    Close();
    return true;
}

// Resetting the lookup makes the next Send resolve again, and clearing attemptRunning_ restarts
// the connect timer; the queue and sendOffset_ are left as they are.
void CClientSocket::Close() {
    lookup_.Reset();
    if (socket_ != platform::kNoSocket) platform::CloseSocket(socket_);
    socket_ = platform::kNoSocket;
    connectState_ = IDLE;
    attemptRunning_ = false;
}

bool CClientSocket::Send() {
    const std::uint32_t now = platform::GetTime();
    if (socket_ == platform::kNoSocket) {
        // 1. Name resolution, polled.
        if (lookup_.GetState() == platform::AddressLookup::State::Idle) {
            attemptRunning_ = true;
            attemptStart_ = now;
            lookup_.Start(host_, port_);
        }
        switch (lookup_.Poll()) {
            case platform::AddressLookup::State::Pending:
                if (platform::Elapsed(now, attemptStart_) >= static_cast<std::int32_t>(kConnectTimeoutMs)) {
                    return Fail(STAGE_LOOKUP, platform::kWsaETimedOut);
                }
                return false;
            // A failed lookup is not closed through Fail: the lookup is reset so the next Send
            // starts a new one, and true reports the failure.
            case platform::AddressLookup::State::Failed: {
                const int code = lookup_.GetError();
                lookup_.Reset();
                attemptRunning_ = false;
                SetError(STAGE_LOOKUP, code);
                return true;
            }
            default:
                break;
        }
        // 2. The socket, for the first address.
        int error = 0;
        const platform::SocketAddress& address = lookup_.GetAddresses().front();
        socket_ = platform::OpenStreamSocket(address, &error);
        // Unlike Fail, this keeps the lookup and closes nothing.
        if (socket_ == platform::kNoSocket) {
            SetError(STAGE_SOCKET, error);
            return true;
        }
        connectState_ = IDLE;
    }
    // 3. Connect.
    if (connectState_ == IDLE) {
        // attemptStart_ is set only when no attempt is being timed yet, so time spent resolving
        // counts towards the connect limit.
        if (!attemptRunning_) {
            attemptRunning_ = true;
            attemptStart_ = now;
        }
        const int result = platform::ConnectSocket(socket_, lookup_.GetAddresses().front());
        // Even an immediate success (result 0) moves to CONNECTING, because the write loop below
        // confirms the connection from its pending error and writability.
        connectState_ = CONNECTING;
        if (result == platform::kWsaEWouldBlock) return false;
        if (result != 0) return Fail(STAGE_CONNECT, result);
    }
    // 4. Write while the socket takes bytes.
    while (!sendQueue_.empty()) {
        platform::PollItem item;
        item.socket = socket_;
        item.wantWrite = true;
        int error = 0;
        if (platform::PollSockets(&item, 1, 0, &error) < 0) return Fail(STAGE_POLL, error);
        if (connectState_ == CONNECTING) {
            // A failed attempt also shows as writable here; its error decides.
            const int pending = platform::PendingSocketError(socket_);
            if (pending != 0 && pending != platform::kWsaEWouldBlock) return Fail(STAGE_CONNECT_PENDING, pending);
            if (!item.writable) {
                if (platform::Elapsed(now, attemptStart_) >= static_cast<std::int32_t>(kConnectTimeoutMs)) {
                    return Fail(STAGE_CONNECT_PENDING, platform::kWsaETimedOut);
                }
                return false;
            }
            connectState_ = CONNECTED;
            // lastActivity_ starts at connection time, so the receive timeout counts from there.
            lastActivity_ = now;
        }
        if (!item.writable) return false;
        const std::string& front = sendQueue_.front();
        // Sends the rest of the front buffer from sendOffset_. If a 10-byte buffer takes 6 bytes,
        // the offset becomes 6, the loop polls again and the next pass offers the last 4. At 10
        // the buffer is dropped and pendingBytes_ falls by 10.
        const std::int64_t sent =
            platform::SendSocket(socket_, front.data() + sendOffset_, front.size() - sendOffset_, &error);
        if (sent < 0) {
            if (error == platform::kWsaEWouldBlock) return false;
            return Fail(STAGE_SEND, error);
        }
        lastActivity_ = now;
        sendOffset_ += static_cast<std::size_t>(sent);
        if (sendOffset_ >= front.size()) {
            pendingBytes_ -= front.size();
            sendQueue_.pop_front();
            sendOffset_ = 0;
        }
    }
    return false;
}

bool CClientSocket::Receive(std::unique_ptr<char[]>* buffer, std::uint32_t* length) {
    // Both outputs are cleared first, so every return leaves them defined.
    buffer->reset();
    *length = 0;
    if (connectState_ != CONNECTED) {
        SetError(STAGE_NOT_CONNECTED, 0);
        return true;
    }
    std::unique_ptr<char[]> data;
    // A spare is reused only while it matches receiveSize_; a mismatched one is freed by the reset
    // below. The extra byte holds the closing NUL.
    if (spare_ && spareSize_ == receiveSize_) {
        data = std::move(spare_);
    } else {
        data.reset(new char[static_cast<std::size_t>(receiveSize_) + 1]);
    }
    spare_.reset();
    int error = 0;
    const std::int64_t n = platform::ReceiveSocket(socket_, data.get(), receiveSize_, &error);
    const std::uint32_t now = platform::GetTime();
    // Zero bytes means the peer closed: the socket is closed, no error is recorded, and false is
    // returned with a null buffer.
    if (n == 0) {
        Close();
        return false;
    }
    if (n < 0) {
        if (error == platform::kWsaEWouldBlock) {
            // STAGE_NOTHING_YET is recorded without counting as a failure. The unused buffer is
            // kept for the next call, and the silence counts against kReceiveTimeoutMs, measured
            // from the last connection, send or receive.
            SetError(STAGE_NOTHING_YET, platform::kWsaEWouldBlock);
            spare_ = std::move(data);
            spareSize_ = receiveSize_;
            if (platform::Elapsed(now, lastActivity_) >= static_cast<std::int32_t>(kReceiveTimeoutMs)) {
                return Fail(STAGE_RECEIVE, platform::kWsaETimedOut);
            }
            return false;
        }
        return Fail(STAGE_RECEIVE, error);
    }
    lastActivity_ = now;
    data[static_cast<std::size_t>(n)] = '\0';
    *length = static_cast<std::uint32_t>(n);
    // A read that fills the buffer doubles the size for the next read: 4095 becomes 8190 and so on
    // up to 1048320, after which the next doubling is capped at 1048576.
    if (static_cast<std::uint32_t>(n) == receiveSize_ && receiveSize_ < kMaxReceiveSize) {
        receiveSize_ = std::min<std::uint32_t>(receiveSize_ * 2, kMaxReceiveSize);
    }
    *buffer = std::move(data);
    return false;
}

std::string GetLocalIPv4Address() { return platform::ProbeLocalIPv4Address(); }

bool IsIPv4Literal(const std::string& text, std::uint32_t* address) {
    // Only digits, dots and the letters of hexadecimal parts: the resolver
    // would ignore what follows a blank.
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'x' || c == 'X' || (c >= 'a' && c <= 'f') ||
                        (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return platform::ParseIPv4Literal(text, address);
}

std::string SynthesizeNat64Address(const std::string& text) {
    std::uint32_t address = 0;
    if (!IsIPv4Literal(text, &address)) return std::string();
    // The address is in network order, so b[0] is the first dotted octet whatever the machine's
    // byte order.
    const auto* b = reinterpret_cast<const unsigned char*>(&address);  // network order
    const bool loopback = b[0] == 127;
    const bool privateNet = b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
    const bool linkLocal = b[0] == 169 && b[1] == 254;
    if (loopback || privateNet || linkLocal) return std::string();
    char out[40];
    // Each octet becomes two hex digits, so octets 200 and 1 give c801; the longest result is 18
    // characters.
    std::snprintf(out, sizeof out, "64:ff9b::%02x%02x:%02x%02x", b[0], b[1], b[2], b[3]);
    return out;
}

}  // namespace quenlow
