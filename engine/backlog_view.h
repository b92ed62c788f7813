#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/script_block.h"
#include "text/font_property.h"

namespace quenlow {

class CSerializer;
class IMessageText;

// The backlog's page view as the frame update drives it. Implemented by
// `CBackLog` (text); tests use a recording fake.
class IBacklogView {
public:
    virtual ~IBacklogView() = default;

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
