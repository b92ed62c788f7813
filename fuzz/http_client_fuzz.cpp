// The HTTP client's response parser, over a real loopback connection: the
// input (after its first byte) is what the server sends, in pieces, before it
// closes. A redirect ends the run where the client would connect elsewhere.
#include <cstdlib>

#include "foundation/text_mode.h"
#include "fuzz/support/fuzz_support.h"
#include "net/http_socket.h"
#include "platform/socket.h"

using namespace quenlow;

namespace {

platform::SocketHandle g_listener = platform::kNoSocket;
std::uint16_t g_port = 0;
fuzz::CScratchDir* g_scratch = nullptr;

// Reads what the client sent (the request) so that closing sends an orderly
// end of stream rather than a reset.
void Drain(platform::SocketHandle socket) {
    char buffer[4096];
    int error = 0;
    while (platform::ReceiveSocket(socket, buffer, sizeof buffer, &error) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogs();
    SetTextEncodingMode(TEXT_MODE_UTF8);
    static fuzz::CScratchDir scratch;
    g_scratch = &scratch;
    platform::SocketAddress address;
    int error = 0;
    if (!platform::NumericAddress("127.0.0.1", 0, &address)) std::abort();
    g_listener = platform::ListenSocket(address, 16, &error);
    if (g_listener == platform::kNoSocket) std::abort();
    g_port = platform::LocalPort(g_listener);
    return 0;
}

// First byte: bits 0-5 the size of the pieces the server sends (0: all at
// once), bit 6 a POST, bit 7 the body goes to a download file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const std::size_t piece = (data[0] & 63) == 0 ? size : static_cast<std::size_t>(data[0] & 63) * 61;
    const char* response = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    CHttpSocket client("127.0.0.1", g_port);
    if (data[0] & 128) client.SetDownloadPath("download.bin", g_scratch->Path());
    const char body[] = "a=1";
    if (client.SendRequest("/fuzz", (data[0] & 64) ? body : nullptr, 3)) return 0;

    platform::SocketHandle server = platform::kNoSocket;
    std::size_t sent = 0;
    bool closed = false;
    int idle = 0;
    for (int step = 0; step < 20000 && idle < 200; ++step) {
        std::unique_ptr<char[]> received;
        std::uint64_t receivedLength = 0;
        bool done = false;
        if (client.ReceiveResponse(&received, &receivedLength, &done) || done) break;
        // A redirect closes the connection and queues the next request.
        if (closed && !client.IsConnected() && client.PendingSendBytes() != 0) break;
        bool progress = false;
        int error = 0;
        if (server == platform::kNoSocket && !closed) {
            std::string peer;
            server = platform::AcceptSocket(g_listener, &peer, &error);
            progress = server != platform::kNoSocket;
        }
        if (server != platform::kNoSocket) {
            Drain(server);
            if (sent < length) {
                const std::size_t n = std::min(piece, length - sent);
                const std::int64_t wrote = platform::SendSocket(server, response + sent, n, &error);
                if (wrote > 0) {
                    sent += static_cast<std::size_t>(wrote);
                    progress = true;
                }
            }
            if (sent >= length) {
                Drain(server);
                platform::ShutdownSocketSend(server);
                platform::CloseSocket(server);
                server = platform::kNoSocket;
                closed = true;
                progress = true;
            }
        }
        if (progress) {
            idle = 0;
            continue;
        }
        ++idle;
        if (server == platform::kNoSocket && !closed) {
            // Waiting for the connection: a short sleep on the listener.
            platform::PollItem item;
            item.socket = g_listener;
            item.wantRead = true;
            platform::PollSockets(&item, 1, 1, &error);
        }
    }
    if (server != platform::kNoSocket) platform::CloseSocket(server);
    client.Close();
    // A connection the client opened again (and nobody took) is dropped.
    for (;;) {
        int error = 0;
        std::string peer;
        platform::SocketHandle stale = platform::AcceptSocket(g_listener, &peer, &error);
        if (stale == platform::kNoSocket) break;
        platform::CloseSocket(stale);
    }
    g_scratch->Clear();
    return 0;
}
