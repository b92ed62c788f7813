#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "foundation/memory.h"
#include "platform/shared_memory.h"

namespace quenlow {

// The link to an external debugger on the same machine: a shared-memory
// block "<base>_map" and two semaphores, "<base>_server" (the engine posts
// it when a message is ready) and "<base>_client" (the debugger posts it
// when its reply is ready). The debugger makes them; the engine only opens
// them. A message and a reply are a 32-bit little-endian length and the
// bytes. One message is in flight at a time; the others wait in a queue and
// leave one per Poll after each reply. Nothing ever waits.
class CProcessCommunication {
public:
    static constexpr const char* kBaseName = "Quenlow_Debug";
    // Messages waiting beyond this many are dropped (a debugger that never
    // answers would otherwise make the queue grow without end).
    static constexpr std::size_t kMaxQueued = 4096;

    explicit CProcessCommunication(const std::string& baseName = kBaseName);
    virtual ~CProcessCommunication();
    CProcessCommunication(const CProcessCommunication&) = delete;
    CProcessCommunication& operator=(const CProcessCommunication&) = delete;

    // Empty: the engine answers no requests.
    virtual void OnRequest(const char* bytes, std::uint32_t length);
    // Empty: the content of replies is not used.
    virtual void OnReply(const char* bytes, std::uint32_t length);

    // Hands one message to the debugger, or queues a copy while the previous
    // one waits for its reply or others wait before it. A message longer than the block holds is cut
    // to fit. True when the link is not open.
    bool Send(const void* bytes, std::uint32_t length);
    // Takes the debugger's reply when it has come, or else sends the next
    // queued message. True when the link is not open.
    bool Poll();

    bool IsOpen() const { return open_; }
    bool IsAwaitingReply() const { return awaitingReply_; }
    std::size_t GetQueuedCount() const { return queue_.size(); }
    std::uint64_t GetDroppedCount() const { return dropped_; }

private:
    bool Write(const void* bytes, std::uint32_t length);

    platform::SharedMemory mapping_;
    platform::NamedSemaphore serverEvent_;
    platform::NamedSemaphore clientEvent_;
    bool open_ = false;
    bool awaitingReply_ = false;
    std::deque<std::shared_ptr<CMemory>> queue_;
    std::uint64_t dropped_ = 0;
};

}  // namespace quenlow
