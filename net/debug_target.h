#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quenlow {

// What the debug server reads and runs in the engine. Texts are in the
// engine's text-encoding mode; the server turns them into UTF-8.
class IDebugTarget {
public:
    struct ScriptPosition {
        std::string file;
        std::int32_t line = 0;
    };
    struct SurfaceMemory {
        std::string name;
        std::uint64_t bytes = 0;
    };

    virtual ~IDebugTarget() = default;

    // The engine's text-encoding mode (0 Shift_JIS, 1 EUC-JP, 2 UTF-8).
    virtual int GetTextMode() = 0;
    // Every script variable as name -> value text, in name order.
    virtual void GetVariables(std::map<std::string, std::string>& out) = 0;
    // One variable's value as text; false when there is none.
    virtual bool FindVariable(const std::string& name, std::string* value) = 0;
    // The current script position, then the call stack from the innermost
    // call to the outermost.
    virtual void GetScriptPositions(std::vector<ScriptPosition>& out) = 0;
    // The surfaces of the surface cache in use and held unused, in the
    // cache's order, and the bytes of the glyph atlases.
    virtual void GetSurfaceMemory(std::vector<SurfaceMemory>& inUse, std::vector<SurfaceMemory>& cached) = 0;
    virtual std::uint64_t GetAtlasBytes() = 0;
    // Writes the font cache into the folder.
    virtual void SaveFontCache(const std::string& folder) = 0;
    // Runs the chunk; when it succeeds and function is not empty, calls the
    // function (a dotted name may reach into tables). The text left by the
    // code (setHttpResponse) or the error message.
    virtual std::string RunLua(const std::string& chunk, const std::string& function) = 0;
};

}  // namespace quenlow
