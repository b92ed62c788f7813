#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "script/script_block.h"
#include "text/font_property.h"
#include "text/text_tween_info.h"

namespace quenlow {

class CSerializer;
class IMessageText;

// Where a finished page goes: `rp` hands over the blocks that made the page.
// Implemented by `CBackLog`.
class IBacklogRecorder {
public:
    virtual ~IBacklogRecorder() = default;

    // styles: the message layer's style stack when the page began; page: the
    // page record (a page without a `print` block is no page);
    // includeStyle: the page keeps its styles; annotation: the text of
    // "s.backlog.annotation"; messageLayer: the layer's name.
    virtual void Record(const std::deque<CFontProperty>& /*styles*/, const std::vector<CScriptBlock>& /*page*/,
                        bool /*includeStyle*/, const std::string& /*annotation*/,
                        const std::string& /*messageLayer*/) {}
    // The backlog's own page-turn effects by their `scetween` type
    // ("backlog_down_in", "backlog_down_out", "backlog_up_in",
    // "backlog_up_out"); null for any other type, or while there is no
    // backlog to keep them.
    virtual TextTweenList* PageTurnTransitions(const std::string& /*type*/) { return nullptr; }
};

// The backlog's page view as the frame update drives it. Implemented by
// `CBackLog` (text); tests use a recording fake.
class IBacklogView : public IBacklogRecorder {
public:
    ~IBacklogView() override = default;

    // Opens the view over the message layer that feeds the backlog; true
    // when there is nothing to show (the view stays closed).
    virtual bool OpenPageView(IMessageText& messageLayer) = 0;
    // One frame of paging (back, forward: the page keys fired); true when
    // the view is done (paged past its end).
    virtual bool TurnPage(bool back, bool forward) = 0;
    virtual void ClosePageView() = 0;

    // The backlog in a save slot, under a field id. Reading starts a new,
    // empty backlog and fills it from the field when the field is there.
    virtual void WriteSaved(CSerializer& /*serializer*/, std::uint32_t /*id*/) {}
    virtual void ReadSaved(CSerializer& /*serializer*/, std::uint32_t /*id*/) {}
    // Reads the field as ReadSaved does into a throwaway backlog, so that a
    // damaged one shows in the serializer's damage; this backlog is unchanged.
    virtual void CheckSaved(CSerializer& /*serializer*/, std::uint32_t /*id*/) {}
    // The pages kept, and one page's recorded text-style records and text
    // blocks (oldest page 0); false for a page that is not there.
    virtual std::size_t GetPageCount() { return 0; }
    virtual bool GetPageRecords(std::size_t /*page*/, std::vector<CFontProperty>& /*styles*/,
                                std::vector<CScriptBlock>& /*blocks*/) {
        return false;
    }

    // Empties the recorded pages, style stacks and block lists.
    virtual void Clear() = 0;
};

}  // namespace quenlow
