// The debug server: requests to its paths (variables, trace, memory, font
// cache, Lua, static files below its root), and the mapping of static paths,
// which must never name a file outside the root. Pipelined requests never
// queue more than the output bound and one reply.
#include <cstdlib>
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "net/debug_actor.h"
#include "net/debug_target.h"

using namespace quenlow;

namespace {

class Target : public IDebugTarget {
public:
    int GetTextMode() override { return mode; }
    void GetVariables(std::map<std::string, std::string>& out) override {
        out = {{"f.name", "\x82\xA0\"\\\n"}, {"sf.count", "3"}};
    }
    bool FindVariable(const std::string& name, std::string* value) override {
        if (name != "f.name") return false;
        *value = "\xE3\x81\x82\x80";
        return true;
    }
    void GetScriptPositions(std::vector<ScriptPosition>& out) override { out = {{"main.iet", 3}, {"sub.iet", 9}}; }
    void GetSurfaceMemory(std::vector<SurfaceMemory>& inUse, std::vector<SurfaceMemory>& cached) override {
        inUse = {{"bg.png", 1024}};
        cached = {{"ch.png", 4096}};
    }
    std::uint64_t GetAtlasBytes() override { return 65536; }
    void SaveFontCache(const std::string& folder) override {}
    std::string RunLua(const std::string& chunk, const std::string& function) override { return function; }
    int mode = 2;
};

class Actor : public CDebugActor {
public:
    Actor(std::shared_ptr<IDebugTarget> target, std::string root)
        : CDebugActor(platform::kNoSocket, "127.0.0.1", std::move(target), std::move(root)) {}
};

fuzz::CScratchDir* g_root = nullptr;

void CheckStaticPath(const std::string& root, const std::string& target) {
    const std::string path = StaticFilePath(root, target);
    if (path.empty()) return;
    // Below the root: the root and a separator, then no ".." segment.
    if (path.compare(0, root.size() + 1, root + "/") != 0) std::abort();
    std::size_t start = root.size() + 1;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) std::abort();
        start = end + 1;
    }
    if (path.find('\0') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogs();
    static fuzz::CScratchDir scratch;
    g_root = &scratch;
    g_root->Write("index.html", "<p>debug</p>", 12);
    // Pipelined requests for a large file: without the output bound a few
    // kilobytes of requests would queue gigabytes of replies.
    const std::string big(1 << 20, 'b');
    g_root->Write("big.bin", big.data(), big.size());
    return 0;
}

// The first byte chooses the text mode; the rest is sent to the server as one
// piece, and each of its lines is also taken as a static path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    auto target = std::make_shared<Target>();
    target->mode = data[0] % 3;
    const std::string request(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        Actor actor(target, g_root->Path());
        actor.OnReceive(request.c_str(), static_cast<std::uint32_t>(request.size()));
        // Nothing is sent here: the queue stays within its bound and one reply.
        if (actor.QueuedBytes() > CActor::kMaxQueuedOutput + (2u << 20)) std::abort();
        if (actor.HoldsInput() && !actor.IsOutputFull()) std::abort();
    }
    std::string_view rest(request), line;
    while (!rest.empty()) {
        fuzz::SplitAt(rest, "\n", line, rest);
        CheckStaticPath(g_root->Path(), std::string(line));
    }
    DebugTextToUtf8(request, data[0] % 3);
    return 0;
}
