#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quenlow {

class CScriptBlock;

// The script HTTP request of `httpget` and `httppost`, polled while the
// script waits for it (run state 8). Implemented by `CQuenlowHttp` (net).
class IScriptHttp {
public:
    virtual ~IScriptHttp() = default;
    // Starts the request of an `httpget` or `httppost` block; true (and
    // nothing else) while an earlier request still runs.
    virtual bool Start(const CScriptBlock& tag) = 0;
    // Advances the request; true when it has finished (its results are in
    // the script's variables).
    virtual bool Poll() = 0;
    // Abandons the request.
    virtual void Cancel() = 0;
};

// The link to the external debugger (debug mode 2). Implemented by
// `CProcessCommunication` (net).
class IDebuggerLink {
public:
    virtual ~IDebuggerLink() = default;
    // One message of length bytes.
    virtual void Send(const char* data, std::size_t length) = 0;
    // Handles what the debugger sent.
    virtual void Poll() = 0;
};

// The debug HTTP server, polled once per frame. Implemented by the server
// socket of the debug server (net).
class IDebugServer {
public:
    virtual ~IDebugServer() = default;
    virtual void Poll() = 0;
};

// The save-server transfer of `unison`: keeps one save file in step with a
// copy on a save server and runs to its end before it returns. Implemented
// by `CSaveServerSync` (net).
class ISaveServerSync {
public:
    virtual ~ISaveServerSync() = default;
    // Called between two polls of an exchange.
    virtual void SetIdle(std::function<void()> idle) = 0;
    // saveFolder: the save folder ("" for the current directory); fileName:
    // the save file below it. "" on success (or when nothing had to be
    // done), else a message in the text-encoding mode.
    virtual std::string Sync(const std::string& saveFolder, const std::string& fileName, const std::string& server,
                             const std::string& appName, const std::string& id, const std::string& password) = 0;
};

}  // namespace quenlow
