#pragma once

#include <memory>
#include <string>

#include "engine/net_interfaces.h"
#include "net/debug_target.h"

namespace quenlow {

class CQuenlow;
class CServerSocket;
class CProcessCommunication;

// The engine as the debug server reads and runs it: its variables, carets,
// surface cache, glyph atlases, font cache and Lua.
class CEngineDebugTarget : public IDebugTarget {
public:
    explicit CEngineDebugTarget(CQuenlow& engine) : engine_(engine) {}

    int GetTextMode() override;
    void GetVariables(std::map<std::string, std::string>& out) override;
    bool FindVariable(const std::string& name, std::string* value) override;
    void GetScriptPositions(std::vector<ScriptPosition>& out) override;
    void GetSurfaceMemory(std::vector<SurfaceMemory>& inUse, std::vector<SurfaceMemory>& cached) override;
    std::uint64_t GetAtlasBytes() override;
    void SaveFontCache(const std::string& folder) override;
    std::string RunLua(const std::string& chunk, const std::string& function) override;

private:
    CQuenlow& engine_;
};

// The engine's debug server: a server socket on the loopback addresses with
// a debug actor for each connection.
class CEngineDebugServer : public IDebugServer {
public:
    CEngineDebugServer(CQuenlow& engine, std::uint16_t port, const std::string& root);
    ~CEngineDebugServer() override;

    void Poll() override;
    CServerSocket& GetSocket() { return *socket_; }

private:
    std::unique_ptr<CServerSocket> socket_;
};

// The engine's link to an external debugger.
class CEngineDebuggerLink : public IDebuggerLink {
public:
    explicit CEngineDebuggerLink(const std::string& baseName);
    ~CEngineDebuggerLink() override;

    void Send(const char* data, std::size_t length) override;
    void Poll() override;
    CProcessCommunication& GetLink() { return *link_; }

private:
    std::unique_ptr<CProcessCommunication> link_;
};

// The network parts of the program's engine.
std::shared_ptr<IScriptHttp> MakeScriptHttp(CQuenlow& engine);
std::shared_ptr<IDebuggerLink> MakeDebuggerLink(CQuenlow& engine);
std::shared_ptr<IDebugServer> MakeDebugServer(CQuenlow& engine, int port, const std::string& root);
std::unique_ptr<ISaveServerSync> MakeSaveServerSync(CQuenlow& engine);

}  // namespace quenlow
