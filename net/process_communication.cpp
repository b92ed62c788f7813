/*
 * A message link to another process through one shared memory block and two events, named from a
 * base name. A message is written as a 4-byte little-endian length and its bytes, and the server
 * event is posted. No further message is written until Poll sees the client event and reads the
 * reply from the same block. Messages sent meanwhile wait in a bounded queue, and each Poll step
 * sends at most one of them. Once any object fails to open, every call returns true and does
 * nothing.
 */
#include "net/process_communication.h"

#include <cstring>

#include "platform/log.h"

namespace quenlow {

CProcessCommunication::CProcessCommunication(const std::string& baseName) {
    std::string reason;
    // The && chain stops at the first failure, and all three objects are then closed whichever of
    // them opened.
    open_ = mapping_.Open(baseName + "_map", &reason) && serverEvent_.Open(baseName + "_server", &reason) &&
            clientEvent_.Open(baseName + "_client", &reason);
    if (!open_) {
        // No debugger running is the usual case; a refused object is worth a line.
        if (reason.find("user") != std::string::npos) FoundationLog(LOG_ERROR, "debugger link: %s", reason.c_str());
        mapping_.Close();
        serverEvent_.Close();
        clientEvent_.Close();
    }
}

CProcessCommunication::~CProcessCommunication() = default;

void CProcessCommunication::OnRequest(const char*, std::uint32_t) {}

void CProcessCommunication::OnReply(const char*, std::uint32_t) {}

bool CProcessCommunication::Write(const void* bytes, std::uint32_t length) {
    platform::SharedMemory::View view = mapping_.Map();
    if (view.size < 4) {
        platform::SharedMemory::Unmap(view);
        return false;
    }
    // A message longer than the block is cut to fit: with a 1024-byte block, a 2000-byte message
    // keeps 1020 bytes.
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, view.size - 4));
    // The length is stored low byte first, the order Poll reads it back in.
    view.data[0] = static_cast<unsigned char>(n);
    view.data[1] = static_cast<unsigned char>(n >> 8);
    view.data[2] = static_cast<unsigned char>(n >> 16);
    view.data[3] = static_cast<unsigned char>(n >> 24);
    if (n) std::memcpy(view.data + 4, bytes, n);
    platform::SharedMemory::Unmap(view);
    serverEvent_.Post();
    // The block now holds this message, so nothing more is written until the reply has been read.
    awaitingReply_ = true;
    return true;
}

bool CProcessCommunication::Send(const void* bytes, std::uint32_t length) {
    if (!open_) return true;
    // While a reply is awaited, or earlier messages still wait, the message
    // joins the queue so that order is kept.
    if (awaitingReply_ || !queue_.empty()) {
        // A full queue drops the new message and counts it, and Send still returns false.
        if (queue_.size() >= kMaxQueued) {
            ++dropped_;
            return false;
        }
        // The bytes are copied because the caller's buffer need not outlive this call.
        auto copy = std::make_shared<CMemory>(length);
        if (length) std::memcpy(copy->GetData(), bytes, length);
        queue_.push_back(std::move(copy));
        return false;
    }
    // A block too small to map is a broken debugger: the message is dropped.
    if (!Write(bytes, length)) ++dropped_;
    return false;
}

bool CProcessCommunication::Poll() {
    if (!open_) return true;
    if (awaitingReply_) {
        // TryWait lets Poll return at once while no reply has come, so the caller can keep
        // polling.
        if (clientEvent_.TryWait()) {
            platform::SharedMemory::View view = mapping_.Map();
            if (view.size >= 4) {
                const std::uint32_t n = static_cast<std::uint32_t>(view.data[0]) |
                                        (static_cast<std::uint32_t>(view.data[1]) << 8) |
                                        (static_cast<std::uint32_t>(view.data[2]) << 16) |
                                        (static_cast<std::uint32_t>(view.data[3]) << 24);
                // A length past the block is not read.
                if (n <= view.size - 4) OnReply(reinterpret_cast<const char*>(view.data + 4), n);
            }
            platform::SharedMemory::Unmap(view);
            // The wait ends even when the block was too small or the length too large, so the
            // queue does not stall.
            awaitingReply_ = false;
        }
    } else if (!queue_.empty()) {
        std::shared_ptr<CMemory> next = std::move(queue_.front());
        queue_.pop_front();
        // A queued message is sent only on a Poll after the reply, so one reply is awaited per
        // message.
        if (!Write(next->GetData(), next->GetSize())) ++dropped_;
    }
    return false;
}

}  // namespace quenlow
