#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "text/text_property.h"
#include "text/text_tween_info.h"

namespace quenlow {

class IDisplayObject;
// A message text layer as the engine drives it: the click wait asks whether
// the text has finished appearing, a click completes it, hiding the message
// window and the backlog show and hide it with the layer's transitions, and a
// click-wait glyph can follow the end of its text. Implemented by the text
// layers (`CLinkableTextLayer`).
class IMessageText {
public:
    virtual ~IMessageText() = default;

    // True when every "show" effect of the text has ended (all text visible).
    virtual bool AreShowTweensDone() = 0;
    // True when every "clear" effect has ended (the cleared text is gone).
    virtual bool AreClearTweensDone() = 0;
    // Ends every running text effect at once (the whole text appears).
    virtual void FinishTweens() = 0;
    // As FinishTweens, and the layer is drawn again.
    virtual void FinishTweensAndInvalidate() = 0;
    // Shows (or, with "out" effects, hides) the text with these effects;
    // continueFlag set goes on from effects already running.
    virtual void ShowText(const TextTweenList& transitions, bool continueFlag) = 0;
    virtual void EnableLinks() = 0;
    virtual void DisableLinks() = 0;
    // The object placed right after the end of the text (null: none).
    virtual void SetTailObject(std::shared_ptr<IDisplayObject> object) = 0;
    // The layer's text style (position, faces, colours, style bits, ...) for
    // the text that follows; the font tags replace it as a whole.
    virtual const CTextProperty& GetTextStyle() = 0;
    virtual void SetTextStyle(const CTextProperty& style) = 0;
    // The width of the widest line up to the current one, and the top of
    // the current line plus its height, in pixels.
    virtual float GetTextWidth() { return 0.0f; }
    virtual float GetTextHeight() { return 0.0f; }

    // What the text tags put into the layer, in the text-encoding mode. Text
    // and blocks return the number of characters made since the last clear,
    // -1 for a block wider than the layer and -2 for a full page; *rest is
    // then the offset of the first byte not added. Idle layers add nothing.
    virtual std::int32_t AddText(const char* /*text*/, std::size_t* /*rest*/) { return 0; }
    // One unbreakable block with a ruby reading over it.
    virtual std::int32_t AddBlock(const std::string& /*text*/, const std::string& /*ruby*/) { return 0; }
    // Ends the line (nothing when onlyIfNotEmpty and the line is empty).
    virtual void NewLine(bool /*onlyIfNotEmpty*/) {}
    // Empties the layer, the old text leaving with these effects.
    virtual void Clear(const TextTweenList& /*transitions*/) {}
    virtual void ClearNow() {}
    // Line-breaking rules: characters that may not begin (head) or end
    // (foot) a line, empty sets for the defaults; bracket pairs that indent
    // the lines after them; characters that join into one block.
    virtual void SetKinsoku(const std::set<std::string>& /*head*/, const std::set<std::string>& /*foot*/) {}
    virtual void SetIndentPairs(const std::map<std::string, std::string>& /*pairs*/, std::int32_t /*limit*/,
                                bool /*nesting*/) {}
    virtual void SetJoinChars(const std::set<std::string>& /*joinSet*/) {}
    // The text added from BeginLink to EndLink is one link; a click on it
    // disables every link of the layer and then runs the handler.
    virtual void BeginLink(std::function<void()> /*handler*/) {}
    virtual void EndLink() {}
};

}  // namespace quenlow
