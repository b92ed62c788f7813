/*
 * Connects the engine to the network interfaces it uses. CEngineDebugTarget answers the debug
 * server's questions by reading the CQuenlow it holds by reference: variables, carets and call
 * stack, the stage's surface cache, glyph-atlas bytes, the font cache, and its Lua host.
 * CEngineDebugServer builds a CServerSocket whose actor factory wraps such a target, and
 * CEngineDebuggerLink forwards to a CProcessCommunication. Both do their work only when Poll is
 * called. The Make functions build each part for one engine, so the engine must outlive what they
 * return.
 */
#include "net/engine_net.h"

#include <limits>

#include "engine/quenlow.h"
#include "engine/save_data_interface.h"
#include "graphics/surface_manager.h"
#include "net/debug_actor.h"
#include "net/process_communication.h"
#include "net/quenlow_http.h"
#include "net/save_server.h"
#include "net/server_socket.h"
#include "text/font_cache.h"
#include "text/font_renderer.h"

namespace quenlow {

int CEngineDebugTarget::GetTextMode() { return engine_.encoding; }

void CEngineDebugTarget::GetVariables(std::map<std::string, std::string>& out) { engine_.variables->ToMap(out); }

// Returns false and leaves *value untouched when Find gives null; otherwise the variant's text is
// stored.
bool CEngineDebugTarget::FindVariable(const std::string& name, std::string* value) {
    CVariant* variant = engine_.variables->Find(name);
    if (!variant) return false;
    *value = variant->AsString();
    return true;
}

// The caret comes first, then the call stack is walked from its back, so the newest call entry
// follows the current position.
void CEngineDebugTarget::GetScriptPositions(std::vector<ScriptPosition>& out) {
    out.clear();
    const auto add = [&](const CQuenlow::CCaret& caret) {
        ScriptPosition position;
        position.file = caret.file;
        // An index inside the script's blocks gives that block's line, and one outside gives the
        // last block's line. For example, index 7 in a 5-block script reports block 4's line. With
        // no script found, or an empty one, the line stays 0.
        if (const CQuenlow::ScriptBlocks* blocks = engine_.FindScript(caret.file)) {
            if (caret.index >= 0 && static_cast<std::size_t>(caret.index) < blocks->size())
                position.line = blocks->Line(static_cast<std::size_t>(caret.index));
            else if (!blocks->empty())
                position.line = blocks->Line(blocks->size() - 1);
        }
        // A negative line number is reported by its absolute value.
        if (position.line < 0) position.line = -position.line;
        out.push_back(std::move(position));
    };
    add(engine_.caret);
    for (auto it = engine_.callStack.rbegin(); it != engine_.callStack.rend(); ++it) add(*it);
}

// With no stage or no surface cache, both lists come back empty.
void CEngineDebugTarget::GetSurfaceMemory(std::vector<SurfaceMemory>& inUse, std::vector<SurfaceMemory>& cached) {
    inUse.clear();
    cached.clear();
    std::shared_ptr<CSurfaceManager> cache = engine_.stage ? engine_.stage->SurfaceCache() : nullptr;
    if (!cache) return;
    const auto list = [](const CSurfaceManager::SurfaceMap& map, std::vector<SurfaceMemory>& out) {
        for (const auto& [name, surface] : map) {
            SurfaceMemory entry;
            entry.name = name;
            // A null surface is listed with 0 bytes rather than skipped.
            entry.bytes = surface ? static_cast<std::uint64_t>(surface->GetByteSize()) : 0;
            out.push_back(std::move(entry));
        }
    };
    list(cache->GetInUse(), inUse);
    list(cache->GetCached(), cached);
}

std::uint64_t CEngineDebugTarget::GetAtlasBytes() {
    const std::int64_t bytes = CFontRenderer::GetAtlasByteCount();
    // A count of zero or below is reported as 0.
    return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

void CEngineDebugTarget::SaveFontCache(const std::string& folder) { quenlow::SaveFontCache(folder, engine_.encoding); }

// When RunString returns true, the chunk failed and its error text is the reply. Otherwise the
// message text is cleared, and after the named function runs, whatever GetErrorText holds is
// returned. An empty function name returns an empty string right after the chunk.
std::string CEngineDebugTarget::RunLua(const std::string& chunk, const std::string& function) {
    ILuaHost& lua = *engine_.lua;
    if (lua.RunString(chunk)) return lua.GetErrorText();
    lua.ClearMessageText();
    if (function.empty()) return std::string();
    lua.CallFunction(function, {});
    return lua.GetErrorText();
}

// The target keeps a reference to the engine, so the engine has to outlive the server and its
// socket.
CEngineDebugServer::CEngineDebugServer(CQuenlow& engine, std::uint16_t port, const std::string& root)
    : socket_(std::make_unique<CServerSocket>(
          port, std::make_shared<CDebugActorFactory>(std::make_shared<CEngineDebugTarget>(engine), root))) {}

CEngineDebugServer::~CEngineDebugServer() = default;

void CEngineDebugServer::Poll() { socket_->Poll(); }

CEngineDebuggerLink::CEngineDebuggerLink(const std::string& baseName)
    : link_(std::make_unique<CProcessCommunication>(baseName)) {}

CEngineDebuggerLink::~CEngineDebuggerLink() = default;

void CEngineDebuggerLink::Send(const char* data, std::size_t length) {
    // Lengths above the 32-bit limit are cut to 4294967295 bytes before sending.
    if (length > std::numeric_limits<std::uint32_t>::max()) length = std::numeric_limits<std::uint32_t>::max();
    link_->Send(data, static_cast<std::uint32_t>(length));
}

void CEngineDebuggerLink::Poll() { link_->Poll(); }

std::shared_ptr<IScriptHttp> MakeScriptHttp(CQuenlow& engine) { return std::make_shared<CQuenlowHttp>(engine); }

std::shared_ptr<IDebuggerLink> MakeDebuggerLink(CQuenlow&) {
    // The engine is not used: every link is opened with the fixed base name.
    return std::make_shared<CEngineDebuggerLink>(CProcessCommunication::kBaseName);
}

std::shared_ptr<IDebugServer> MakeDebugServer(CQuenlow& engine, int port, const std::string& root) {
    // The port is narrowed to 16 bits, so values above 65535 wrap (70000 becomes 4464).
    return std::make_shared<CEngineDebugServer>(engine, static_cast<std::uint16_t>(port), root);
}

std::unique_ptr<ISaveServerSync> MakeSaveServerSync(CQuenlow& engine) {
    // The check captures the engine by reference. With no save data loaded, it answers "no save
    // data" instead of checking the bytes.
    return std::make_unique<CSaveServerSync>(engine.encoding, [&engine](const std::string& bytes) {
        if (!engine.saveData) return std::string("no save data");
        return engine.saveData->CheckFileBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    });
}

}  // namespace quenlow
