#pragma once

#include <cstddef>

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

}  // namespace quenlow
