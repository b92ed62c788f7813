#pragma once

namespace quenlow {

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
};

}  // namespace quenlow
