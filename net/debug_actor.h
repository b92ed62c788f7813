#pragma once

#include <memory>
#include <string>

#include "net/debug_target.h"
#include "net/http_actor.h"

namespace quenlow {

// The debug server's side of one connection: the script variables as JSON
// (/var, /var/NAME), the script position and call stack (/trace), surface
// and glyph-atlas memory (/memory_layer), writing the font cache
// (/font_cache), static files below the server root, and Lua sent by POST
// to /lua/FUNCTION.
class CDebugActor : public CHttpActor {
public:
    CDebugActor(platform::SocketHandle socket, std::string peerAddress, std::shared_ptr<IDebugTarget> target,
                std::string serverRoot);
    ~CDebugActor() override;

    void OnGet(const std::string& target) override;
    void OnPost(const std::string& target, const char* body, std::uint32_t length) override;
    // /font_cache writes files.
    bool GetHasEffects(const std::string& target) const override;

private:
    void RespondText(const std::string& text, const char* contentType);
    void ServeFile(const std::string& target);

    std::shared_ptr<IDebugTarget> target_;
    std::string root_;
};

// Makes a CDebugActor for every connection of the debug server.
class CDebugActorFactory : public CActorFactory {
public:
    CDebugActorFactory(std::shared_ptr<IDebugTarget> target, std::string serverRoot);

    std::unique_ptr<CActor> Create(platform::SocketHandle socket, const std::string& peerAddress) override;
    std::string RefusalReply() override;

private:
    std::shared_ptr<IDebugTarget> target_;
    std::string root_;
};

// Engine text (in the text-encoding mode) as UTF-8; bytes that do not form
// UTF-8 become U+FFFD.
std::string DebugTextToUtf8(const std::string& text, int mode);
// The variables as the JSON object of /var: "{", one line per variable
// (LF, tab, "name": "value"), "\n}\n". Quotes, backslashes and control
// characters are escaped.
std::string VariablesToJson(const std::map<std::string, std::string>& variables, int mode);
// The file a static request names below the root, or "" when the path is
// refused (a ".." segment, an alias or drive ':', a NUL byte, an absolute
// path): the query is cut, the rest decoded, '\' separates like '/'.
std::string StaticFilePath(const std::string& root, const std::string& target);
// The same path below the root alone (without the root), "" when refused.
std::string StaticFileName(const std::string& target);

}  // namespace quenlow
