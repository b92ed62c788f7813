/*
 * Serves a small HTTP debugging interface, with one CDebugActor per accepted connection made by
 * CDebugActorFactory. GET requests are routed by the first path piece: var, trace and memory_layer
 * read state from the IDebugTarget, and font_cache makes it save its font cache. Any other path,
 * or every request when there is no target, is served as a static file from the root folder or
 * from pack files. A POST to lua runs the body as a script. Text leaving the target is converted
 * from its text mode and repaired into valid UTF-8 before it goes into replies or JSON.
 */
#include "net/debug_actor.h"

#include <cstdio>

#include "foundation/babel.h"
#include "foundation/file.h"
#include "foundation/pack_file.h"
#include "foundation/strings.h"
#include "platform/filesystem.h"

namespace quenlow {

namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kJsonType = "application/json; charset=utf-8";

// Length of the valid UTF-8 sequence at text[i], 0 when there is none.
std::size_t ValidUtf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    // Lead bytes C0 and C1 and anything from F5 up are refused here, as is a stray continuation
    // byte (80 to BF) in lead position.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong three- and four-byte forms, values past 10FFFF and UTF-16 surrogates are refused:
    // E0 80 80 decodes to 0, which is below 0x800, and ED A0 80 decodes to D800, so both give 0.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

void AppendJsonString(std::string& out, const std::string& utf8) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// mode is the text mode used to lowercase the extension. Only css, jpg, jpeg and png are known;
// anything else gives "", for which ServeFile sends no Content-Type. For "a.b/c" the dot lies in a
// folder name, so there is no extension.
std::string ContentTypeOf(const std::string& path, int mode) {
    // The extension: after the last '.' of the last component.
    const std::size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : ToLowerMultiByte(name.substr(dot + 1), mode);
    if (extension == "css") return "text/css";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "png") return "image/png";
    return std::string();
}

// A whole open file (at most 2 GiB); false when it cannot be read.
bool ReadWhole(std::FILE* file, std::string* out) {
    // The size comes from seeking to the end, and the 0x7FFFFFFF limit keeps it within the
    // std::uint32_t length later passed to WriteResponse; a short fread counts as failure.
    if (std::fseek(file, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file);
    if (size < 0 || size > 0x7FFFFFFF || std::fseek(file, 0, SEEK_SET) != 0) return false;
    out->resize(static_cast<std::size_t>(size));
    return size == 0 || std::fread(out->data(), 1, out->size(), file) == out->size();
}

// Gives "" when the route has no second piece, as for a POST to /lua alone.
std::string SecondPiece(const std::vector<std::string>& pieces) {
    return pieces.size() > 1 ? pieces[1] : std::string();
}

}  // namespace

std::string DebugTextToUtf8(const std::string& text, int mode) {
    // Each byte that starts no valid sequence becomes U+FFFD, and the scan moves on by one byte:
    // C3 followed by '(' gives EF BF BD, then '('.
    const std::string utf8 = babel::ModeToUtf8(text, mode);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = ValidUtf8Length(utf8, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(utf8, i, n);
            i += n;
        }
    }
    return out;
}

std::string VariablesToJson(const std::map<std::string, std::string>& variables, int mode) {
    // std::map iterates in name order, so two entries give {\n\t"a": "1",\n\t"b": "2"\n}\n, while
    // an empty map gives {\n}\n.
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : variables) {
        if (!first) out += ',';
        first = false;
        out += "\n\t";
        AppendJsonString(out, DebugTextToUtf8(name, mode));
        out += ": ";
        AppendJsonString(out, DebugTextToUtf8(value, mode));
    }
    out += "\n}\n";
    return out;
}

// Empty when the target is refused. An empty root yields the bare relative name, and a '/' is
// added only when the root does not already end in a separator.
std::string StaticFilePath(const std::string& root, const std::string& target) {
    const std::string name = StaticFileName(target);
    if (name.empty()) return std::string();
    std::string file = root;
    if (!file.empty() && file.back() != '/' && file.back() != '\\') file += '/';
    return file + name;
}

std::string StaticFileName(const std::string& target) {
    // The query is cut off before decoding, so an encoded %3F stays part of the name. The checks
    // below run on the decoded text, so %2e%2e is caught as "..". A decoded NUL or ':' refuses the
    // target outright.
    std::string path = UrlDecode(target.substr(0, target.find('?')));
    if (path.find('\0') != std::string::npos || path.find(':') != std::string::npos) return std::string();
    // An empty target is treated as the root and ends up as index.html.
    if (path.empty()) path = "/";
    // Only paths below the root: one leading separator, no "//" or "/\"
    // (absolute or network paths), no ".." segment.
    if (path[0] != '/' || (path.size() > 1 && (path[1] == '/' || path[1] == '\\'))) return std::string();
    // Segments split at both '/' and '\'; start may reach the size, so the last, possibly empty,
    // segment is checked too. "/a/../b" and "/a\..\b" are refused, while "..." or "a..b" pass.
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return std::string();
        start = end + 1;
    }
    // A trailing separator names a folder, so "/docs/" becomes "docs/index.html"; the leading '/'
    // is dropped so the result is relative to the root.
    if (path.back() == '/' || path.back() == '\\') path += "index.html";
    return path.substr(1);
}

CDebugActor::CDebugActor(platform::SocketHandle socket, std::string peerAddress,
                         std::shared_ptr<IDebugTarget> target, std::string serverRoot)
    : CHttpActor(socket, std::move(peerAddress)), target_(std::move(target)), root_(std::move(serverRoot)) {}

CDebugActor::~CDebugActor() = default;

void CDebugActor::RespondText(const std::string& text, const char* contentType) {
    const Headers headers = {{"Content-Type", contentType}, {"X-Content-Type-Options", "nosniff"}};
    WriteResponse("200 OK", text.data(), static_cast<std::uint32_t>(text.size()), true, &headers);
}

void CDebugActor::OnGet(const std::string& target) {
    // The query string is ignored for routing. The route without its leading '/' is split at '/',
    // and only the first piece picks the handler.
    const std::string route = target.substr(0, target.find('?'));
    std::vector<std::string> pieces;
    SplitString(route.empty() ? std::string() : route.substr(1), pieces, "/", 2);
    const std::string& first = pieces.front();
    // Without a target the debugging routes do not exist, and every path is looked up as a file.
    if (!target_) {
        ServeFile(target);
        return;
    }
    const int mode = target_->GetTextMode();
    if (first == "var") {
        if (pieces.size() > 1) {
            // Names are sent percent-encoded and in UTF-8.
            std::string value;
            // The decoded name is converted into the target's text mode before the lookup; a
            // missing variable is answered with the text undefined.
            const std::string name = babel::Utf8ToMode(UrlDecode(pieces[1]), mode);
            if (!target_->FindVariable(name, &value)) value = "undefined";
            RespondText(DebugTextToUtf8(value, mode), kTextType);
        } else {
            std::map<std::string, std::string> variables;
            target_->GetVariables(variables);
            RespondText(VariablesToJson(variables, mode), kJsonType);
        }
    } else if (first == "trace") {
        std::vector<IDebugTarget::ScriptPosition> positions;
        target_->GetScriptPositions(positions);
        std::string text;
        // Each position gives one line such as name(12): followed by a space.
        for (const auto& p : positions) text += p.file + "(" + std::to_string(p.line) + "): \n";
        RespondText(DebugTextToUtf8(text, mode), kTextType);
    } else if (first == "memory_layer") {
        std::vector<IDebugTarget::SurfaceMemory> inUse, cached;
        target_->GetSurfaceMemory(inUse, cached);
        std::string text;
        // Produces two lines, in-use surfaces then cached ones, each listing name,bytes pairs and
        // ending with their sum, followed by a line with the atlas bytes. For example, in-use a of
        // 10 and b of 20 with nothing cached gives a,10,b,20,30 then 0.
        for (const auto* list : {&inUse, &cached}) {
            std::uint64_t sum = 0;
            for (const auto& s : *list) {
                text += s.name + "," + std::to_string(s.bytes) + ",";
                sum += s.bytes;
            }
            text += std::to_string(sum) + "\n";
        }
        text += std::to_string(target_->GetAtlasBytes()) + "\n";
        RespondText(DebugTextToUtf8(text, mode), kTextType);
    } else if (first == "font_cache") {
        // The only GET that changes state: the target writes its font cache under _font_cache/,
        // and the reply is empty.
        target_->SaveFontCache("_font_cache/");
        RespondText(std::string(), kTextType);
    } else {
        ServeFile(target);
    }
}

// True only for the font_cache route, the GET above that has side effects; the route is parsed
// exactly as in OnGet.
bool CDebugActor::GetHasEffects(const std::string& target) const {
    const std::string route = target.substr(0, target.find('?'));
    std::vector<std::string> pieces;
    SplitString(route.empty() ? std::string() : route.substr(1), pieces, "/", 2);
    return pieces.front() == "font_cache";
}

void CDebugActor::ServeFile(const std::string& target) {
    const int mode = target_ ? target_->GetTextMode() : 2;
    const std::string path = StaticFilePath(root_, target);
    std::string bytes;
    bool found = false;
    if (!path.empty()) {
        const std::string name = babel::Utf8ToMode(path, mode);
        const std::string utf8 = FileNameToUtf8(name, mode);
        // The existence check uses the full path under the root, but the read goes through
        // OpenFileBeneath with the root and the relative name; a path that exists yet cannot be
        // opened or read gives 404.
        if (platform::FileExists(utf8) || platform::IsDirectory(utf8)) {
            // A file of the root's folder is read from below the root: a
            // link there that leads out of it is refused like "..".
            const std::string rootUtf8 = FileNameToUtf8(babel::Utf8ToMode(root_, mode), mode);
            if (std::FILE* file = platform::OpenFileBeneath(rootUtf8, StaticFileName(target), "rb", false)) {
                found = ReadWhole(file, &bytes);
                std::fclose(file);
            }
        } else {
            // A pack entry, or a file behind an alias of the game's own.
            CQuenlowPackFile file;
            file.SetEncoding(mode);
            if (!file.Open(name.c_str())) {
                const std::int64_t size = file.GetSize();
                if (size >= 0 && size <= 0x7FFFFFFF) {
                    bytes.resize(static_cast<std::size_t>(size));
                    found = size == 0 || file.Read(bytes.data(), static_cast<std::uint32_t>(size)) == size;
                }
                file.Close();
            }
        }
    }
    // Refused targets, missing files and failed reads all end here with the same 404 reply.
    if (!found) {
        const std::string text = "404 Not Found";
        const Headers headers = {{"Content-Type", kTextType}, {"X-Content-Type-Options", "nosniff"}};
        WriteResponse("404 Not Found", text.data(), static_cast<std::uint32_t>(text.size()), true, &headers);
        return;
    }
    const std::string type = ContentTypeOf(path, 2);  // the decoded path is UTF-8
    // Files of unknown type go out without Content-Type or nosniff headers.
    if (type.empty()) {
        WriteResponse("200 OK", bytes.data(), static_cast<std::uint32_t>(bytes.size()), true, nullptr);
    } else {
        const Headers headers = {{"Content-Type", type}};
        WriteResponse("200 OK", bytes.data(), static_cast<std::uint32_t>(bytes.size()), true, &headers);
    }
}

void CDebugActor::OnPost(const std::string& target, const char* body, std::uint32_t length) {
    const std::string route = target.substr(0, target.find('?'));
    std::vector<std::string> pieces;
    SplitString(route.empty() ? std::string() : route.substr(1), pieces, "/", 2);
    // Only /lua with a target runs anything; every other POST gets an empty 200 text reply.
    if (pieces.front() != "lua" || !target_) {
        RespondText(std::string(), kTextType);
        return;
    }
    const int mode = target_->GetTextMode();
    // The body is passed whole, with the second route piece ("" when absent) as RunLua's second
    // argument, and the reply is repaired into UTF-8 like every other text.
    const std::string reply = target_->RunLua(std::string(body, length), SecondPiece(pieces));
    RespondText(DebugTextToUtf8(reply, mode), kTextType);
}

CDebugActorFactory::CDebugActorFactory(std::shared_ptr<IDebugTarget> target, std::string serverRoot)
    : target_(std::move(target)), root_(std::move(serverRoot)) {}

std::unique_ptr<CActor> CDebugActorFactory::Create(platform::SocketHandle socket, const std::string& peerAddress) {
    // Each actor shares the factory's target and receives its own copies of the root and the peer
    // address.
    return std::make_unique<CDebugActor>(socket, peerAddress, target_, root_);
}

// Connections the factory refuses get CHttpActor's busy reply.
std::string CDebugActorFactory::RefusalReply() { return CHttpActor::BusyReply(); }

}  // namespace quenlow
