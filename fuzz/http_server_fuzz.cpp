// The HTTP server's request parser, fed in pieces of varying size.
#include "fuzz/support/quiet_start.h"
#include "net/http_actor.h"

using namespace quenlow;

namespace {

class EchoActor : public CHttpActor {
public:
    EchoActor() : CHttpActor(platform::kNoSocket, "127.0.0.1") {}
    void OnGet(const std::string& target) override { Respond(target.data(), static_cast<std::uint32_t>(target.size())); }
    void OnPost(const std::string& target, const char* body, std::uint32_t length) override {
        if (body[length] != '\0') __builtin_trap();
        Respond(body, length);
    }
};

}  // namespace

// The first byte sets the size of the pieces the rest arrives in.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const std::size_t piece = data[0] == 0 ? size : data[0];
    EchoActor actor;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    for (std::size_t at = 0; at < size - 1; at += piece) {
        const std::size_t n = std::min(piece, size - 1 - at);
        // A NUL byte follows received bytes, as the socket layer leaves them.
        std::string chunk(bytes + at, n);
        if (actor.OnReceive(chunk.c_str(), static_cast<std::uint32_t>(n))) break;
    }
    return 0;
}
