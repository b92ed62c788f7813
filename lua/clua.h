#pragma once

#include <map>
#include <string>

#include "engine/lua_host.h"

struct lua_State;

namespace quenlow {

class CQuenlow;
class CScriptBlock;

// The engine's Lua: one interpreter state with every standard library, the
// class "CLua" with the engine's 37 functions, and the table "pluto". The
// engine runs `lua` blocks and calls hooks, the tag filter and the log filter
// through it; every call into Lua is protected, returns true on failure and
// leaves the error in the message text.
//
// Lua sees the engine as one object (a userdata) that every hook and filter
// gets as its first argument; its functions are called as methods
// (lua:isDown(13)). The class cannot be instantiated from Lua.
class CLua : public ILuaHost {
public:
    explicit CLua(CQuenlow* engine);
    ~CLua() override;
    CLua(const CLua&) = delete;
    CLua& operator=(const CLua&) = delete;

    // ILuaHost.
    const std::string& GetErrorText() const override { return message_; }
    bool RunString(const std::string& code) override;
    // name is a dotted path from the global table ("a.b.c"). The function
    // gets the object, and a table of the parameters when there are any.
    bool CallFunction(const std::string& name, const std::map<std::string, std::string>& params) override;
    bool CallHook(const std::string& name) override;
    bool IsScriptFunction(const std::string& name) override;
    bool HasTagFilter() const override;
    bool CallTagFilter(const CScriptBlock& block, int& result) override;
    // False while the log filter runs: lines it logs are written unfiltered.
    bool HasLogFilter() const override;
    bool CallLogFilter(const std::string& line, int& result) override;

    // Writes a debug line (debug mode, level within the debug level) with
    // the file and line of the Lua code that runs, unless raw.
    void DebugPrint(int level, const char* text, bool raw);
    // One of the binding's own messages (UTF-8 here, converted to the
    // engine's encoding) as a level-1 debug line.
    void ReportError(const char* utf8Message);

    // The message text is also the debug server's reply.
    void SetMessageText(std::string text) { message_ = std::move(text); }
    void ClearMessageText() override { message_.clear(); }
    CQuenlow* Engine() const { return engine_; }
    lua_State* State() const { return L_; }

private:
    friend struct CLuaAccess;

    // Runs body(L) in protected mode; on a Lua error its text becomes the
    // message text and the result is true.
    template <class Body>
    bool Protected(Body&& body);
    lua_State* Thread() const { return running_ ? running_ : L_; }
    void PushObject(lua_State* L) const;
    // Pushes the function a dotted name reaches from the global table;
    // false (nothing pushed) when a part is missing, nil or false, or the
    // end is no function.
    bool PushDotted(lua_State* L, const std::string& name) const;

    std::string message_;
    lua_State* L_ = nullptr;
    CQuenlow* engine_;
    int tagFilterRef_;
    int logFilterRef_;
    int objectRef_;
    int runnerRef_;
    void* objectBlock_ = nullptr;
    // The thread whose Lua code called into the binding (null outside such
    // a call): engine calls made meanwhile run on it.
    lua_State* running_ = nullptr;
    bool inLogFilter_ = false;
};

}  // namespace quenlow
