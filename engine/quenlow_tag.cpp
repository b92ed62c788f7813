/*
 * Executes one script tag. It evaluates the parameters that start with dollar signs, traces the
 * tag in debug mode, offers it to a Lua tag filter, then dispatches by name to the tag table or,
 * when the name is not there, to a macro. Nesting depth is capped, and the last handler found is
 * cached for the next lookup.
 */
#include "engine/quenlow.h"
#include "foundation/frame_wake.h"

namespace quenlow {

namespace {

// Removes the dollar signs at the start of value and evaluates it once per
// sign; the count of signs.
std::size_t EvaluateDollars(CQuenlowVariables& variables, std::string& value) {
    // Example: for "$$x", n is 2; the signs are removed, "x" is evaluated, and then its result is
    // evaluated again.
    std::size_t n = 0;
    while (n < value.size() && value[n] == '$') ++n;
    if (n == 0) return 0;
    value.erase(0, n);
    for (std::size_t i = 0; i < n; ++i) value = variables.Evaluate(value);
    return n;
}

}  // namespace

void CQuenlow::ExecuteTag(bool replay, CScriptBlock block) {
    if (block.name.empty()) return;
    // What a tag sets may take effect in the next frame's update (volumes,
    // layer handlers under a still cursor) without changing this frame's
    // picture: the next frame comes at its time.
    WakeEveryFrame();
    // Tags that run other tags (macros, handlers) recurse through here; past the cap the tag is
    // logged and dropped.
    if (tagDepth >= kMaxTagDepth) {
        LogAt(1, block, "タグの入れ子が深すぎます。");
        return;
    }
    // The destructor lowers the depth on every return path, the filter's early return included.
    struct DepthScope {
        int& depth;
        explicit DepthScope(int& d) : depth(d) { ++depth; }
        ~DepthScope() { --depth; }
    } depthScope(tagDepth);

    // Replayed tags and names that start with '\x0b' take the first branch: their dollars are
    // evaluated, but they are not traced.
    const bool tracePath = debugMode != 0 && !replay && block.name[0] != '\x0b';
    if (!tracePath) {
        for (auto& entry : block.params) EvaluateDollars(*variables, entry.second);
    } else {
        const bool traced = WantsLog(3);
        std::string text;
        for (auto& [key, value] : block.params) {
            // On this path, keys that start with '\x0b' are neither traced nor evaluated.
            if (!key.empty() && key[0] == '\x0b') continue;
            const bool secret = IsSecretParam(block, key);
            if (traced) {
                text += ' ';
                text += key;
                text += "=\"";
                text += secret ? std::string_view("***") : std::string_view(value);
                text += '"';
            }
            // The raw value is traced first, then the evaluated value in parentheses when it had
            // signs; secret parameters show *** both times.
            if (EvaluateDollars(*variables, value) > 0 && traced) {
                text += '(';
                text += secret ? std::string_view("***") : std::string_view(value);
                text += ')';
            }
        }
        if (traced) {
            // A positive line belongs to the caret's file. A negative line carries its own file
            // and is shown negated, so -12 logs as file(12). Zero shows no position.
            if (block.line > 0)
                Log(3, "%s(%d): [%s%s]", caret.file.c_str(), block.line, block.name.c_str(), text.c_str());
            else if (block.line == 0)
                Log(3, "[%s%s]", block.name.c_str(), text.c_str());
            else
                Log(3, "%s(%lld): [%s%s]", block.file.c_str(), -static_cast<long long>(block.line),
                    block.name.c_str(), text.c_str());
        }
    }

    // Replays and negative lines skip the filter. A filter error is logged and the tag still runs;
    // a nonzero result drops the tag.
    if (!replay && block.line >= 0 && lua->HasTagFilter()) {
        int result = 0;
        if (lua->CallTagFilter(block, result)) {
            Log(1, "[Lua] TagFilter %s: %s", block.name.c_str(), lua->GetErrorText().c_str());
        } else if (result != 0) {
            return;
        }
    }

    TagHandler* handler = nullptr;
    // The cached pointer is reused only for the same name with an unchanged table size; any other
    // case does a fresh find and refreshes the cache.
    if (lastTagHandler_ && tagTable.size() == lastTagTableSize_ && block.name == lastTagName_) {
        handler = lastTagHandler_;
    } else {
        auto it = tagTable.find(block.name);
        if (it != tagTable.end()) {
            handler = &it->second;
            lastTagName_ = block.name;
            lastTagHandler_ = handler;
            lastTagTableSize_ = tagTable.size();
        }
    }
    if (handler)
        (*handler)(block, replay);
    else
        RunUnknownTag(block);
}

}  // namespace quenlow
