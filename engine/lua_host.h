#pragma once

#include <map>
#include <string>

namespace quenlow {

class CScriptBlock;

// The Lua state as the engine core calls it: code of `lua` blocks, hooks,
// and the tag and log filters. Every call returns true on failure and keeps
// the Lua error text for GetErrorText. Implemented by `CLua` (lua); tests use
// a recording fake.
class ILuaHost {
public:
    virtual ~ILuaHost() = default;

    // The error text of the last failed call.
    virtual const std::string& GetErrorText() const = 0;
    // Empties that text (it is also the text that setHttpResponse leaves).
    virtual void ClearMessageText() {}

    // Runs a chunk of Lua code.
    virtual bool RunString(const std::string& code) = 0;
    // Calls a global function by name with named text parameters (a table).
    virtual bool CallFunction(const std::string& name, const std::map<std::string, std::string>& params) = 0;
    // Calls a hook function by name without parameters.
    virtual bool CallHook(const std::string& name) = 0;
    // True when the dotted name reaches a function that the game's own code
    // defined: a function the state did not hold before the game's first
    // script ran (the standard libraries and the engine's own functions are
    // not, whatever name they are reached by).
    virtual bool IsScriptFunction(const std::string& /*name*/) { return true; }

    // True when a tag filter is set; CallTagFilter is asked only then.
    virtual bool HasTagFilter() const = 0;
    // The tag filter's answer in result (non-zero: the tag is dropped).
    virtual bool CallTagFilter(const CScriptBlock& block, int& result) = 0;
    // True when a log filter is set; CallLogFilter is asked only then.
    virtual bool HasLogFilter() const = 0;
    // The log filter's answer in result (non-zero: the line is dropped). A
    // failing filter is removed before this returns.
    virtual bool CallLogFilter(const std::string& line, int& result) = 0;
};

}  // namespace quenlow
