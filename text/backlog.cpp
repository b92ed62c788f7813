/*
 * Keeps a log of message pages and shows it in one of two ways. Each recorded page is stored in
 * three deques that must stay the same length and in step: `pages` (the text box and annotation),
 * `fontStacks` (the styles in force at the page's start) and `blockLists` (the page's script
 * blocks). Record appends to all three, and DropOldestPage trims all three. In the scrolling view,
 * OnUpdate stacks the pages vertically and renders only the visible run `firstShown..lastShown` as
 * cloned text layers, and OnDraw draws that run. The page view instead uses `firstShown` as the
 * one page replayed into a message layer, moved by TurnPage. Serialize and Deserialize persist the
 * three lists and the four page-turn tween lists by field id.
 */
#include "text/backlog.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <limits>
#include <utility>

#include <boost/geometry/algorithms/correct.hpp>
#include <boost/geometry/algorithms/disjoint.hpp>
#include <boost/geometry/geometries/box.hpp>

#include "graphics/renderer.h"
#include "platform/log.h"
#include "text/font_renderer.h"

namespace quenlow {

namespace {

using TBox = boost::geometry::model::box<TPoint<float>>;

// Field ids of the stored backlog and of a page.
enum : std::uint32_t { F_STACKS = 1, F_BLOCKS = 2, F_DOWN_IN = 3, F_DOWN_OUT = 4, F_UP_IN = 5, F_UP_OUT = 6,
                       F_PAGES = 7 };
enum : std::uint32_t { P_X0 = 0, P_Y0 = 1, P_X1 = 2, P_Y1 = 3, P_ANNOTATION = 4 };

// Field ids are marked only for a non-sequential serializer; a sequential one relies on write
// order alone, so reads must follow the order Serialize writes.
void Mark(CSerializer& s, std::uint32_t id) {
    if (!s.IsSequential()) s.MarkField(id, false);
}
// Whether a container field is there (positioned on it when it is).
bool Enter(CSerializer& s, std::uint32_t id) { return s.IsSequential() || !s.SeekField(id, false); }

// A list is stored as its count followed by each element as an object under id 0; ReadObjects
// reads it back the same way.
template <class List>
void WriteObjects(CSerializer& s, List& list) {
    s.WriteCount(static_cast<std::uint32_t>(list.size()));
    for (auto& value : list) s.WriteObject(value, 0);
}

template <class List>
void ReadObjects(CSerializer& s, List& list) {
    // The list is emptied even when the count reads as zero, so a stored empty list really empties
    // it.
    list.clear();
    const std::uint32_t count = s.ReadCount(1);
    // Reading stops as soon as CanReadObject reports false, so a stored count larger than the data
    // that follows gives a shorter list.
    for (std::uint32_t i = 0; i < count && s.CanReadObject(); ++i) {
        list.emplace_back();
        s.ReadObject(list.back(), 0);
    }
}

// The outer field carries the id; each inner list is marked with id 0 ahead of its count and
// objects.
template <class Lists>
void WriteNested(CSerializer& s, Lists& lists, std::uint32_t id) {
    Mark(s, id);
    s.WriteCount(static_cast<std::uint32_t>(lists.size()));
    for (auto& list : lists) {
        Mark(s, 0);
        WriteObjects(s, list);
    }
}

// False when the field is absent (the lists are left as they are).
template <class Lists>
bool ReadNested(CSerializer& s, Lists& lists, std::uint32_t id) {
    // An absent field returns before `clear()`, so the caller's lists keep their contents and the
    // false result tells the caller the field was missing.
    if (!Enter(s, id)) return false;
    lists.clear();
    const std::uint32_t count = s.ReadCount(4);
    for (std::uint32_t i = 0; i < count && s.CanReadObject(); ++i) {
        lists.emplace_back();
        ReadObjects(s, lists.back());
    }
    return true;
}

// Each tween info goes through the serializer's `std::any` path rather than as an object.
void WriteTweens(CSerializer& s, const TextTweenList& list, std::uint32_t id) {
    Mark(s, id);
    s.WriteCount(static_cast<std::uint32_t>(list.size()));
    for (const CTextTweenInfo& info : list) s.WriteAny(std::any(info));
}

void ReadTweens(CSerializer& s, TextTweenList& list, std::uint32_t id) {
    if (!Enter(s, id)) return;
    list.clear();
    const std::uint32_t count = s.ReadCount(1);
    for (std::uint32_t i = 0; i < count && s.CanReadObject(); ++i) {
        // The holder is preset to a tween info with kind and ease filled in, so ReadAny reads into
        // a value of known contents; the result is copied out by reference cast.
        CTextTweenInfo defaults;
        defaults.kind = 6;
        defaults.ease = 31;
        std::any holder = defaults;
        s.ReadAny(holder);
        list.push_back(std::any_cast<CTextTweenInfo&>(holder));
    }
}

// NaN and both infinities become 0; finite values pass unchanged.
float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }

// "0", "" and absent are off for exclude_backlog.
bool Excluded(const CScriptBlock& block) {
    // A value such as "1" excludes the block, while "0" or an empty value leaves it in, as if the
    // parameter were absent.
    auto it = block.params.find("exclude_backlog");
    return it != block.params.end() && !it->second.empty() && it->second != "0";
}

}  // namespace

// ---- pages -------------------------------------------------------------------------------------

void CBackLog::CPage::Serialize(CSerializer& s) {
    // Each corner coordinate and the annotation has its own P_ field id, matching Deserialize.
    s.WriteFloat(x0, P_X0);
    s.WriteFloat(y0, P_Y0);
    s.WriteFloat(x1, P_X1);
    s.WriteFloat(y1, P_Y1);
    s.WriteString(annotation, P_ANNOTATION);
}

void CBackLog::CPage::Deserialize(CSerializer& s) {
    s.ReadFloat(x0, P_X0);
    s.ReadFloat(y0, P_Y0);
    s.ReadFloat(x1, P_X1);
    s.ReadFloat(y1, P_Y1);
    s.ReadString(annotation, P_ANNOTATION);
    // A stored box is outside input: no infinities, no inverted sides.
    x0 = Finite(x0), y0 = Finite(y0), x1 = Finite(x1), y1 = Finite(y1);
    // For example, a stored x0 = 50, x1 = 10 becomes x0 = 10, x1 = 50, so the box's height and
    // width used in layout are never negative.
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
}

// ---- construction ------------------------------------------------------------------------------

CBackLog::CBackLog(std::shared_ptr<IBacklogHost> owner) : host(std::move(owner)) { MakeTemplate(); }

CBackLog::~CBackLog() = default;

// A copy of the current message layer, when it is a linkable text layer, lets entries inherit its
// look; otherwise a new layer is built from the host's renderer and fonts.
void CBackLog::MakeTemplate() {
    IMessageText* current = host->CurrentMessageLayer();
    if (auto* source = dynamic_cast<CLinkableTextLayer*>(current))
        templateLayer = std::dynamic_pointer_cast<CLinkableTextLayer>(source->Clone(true));
    if (!templateLayer) {
        // No text layer to copy: a default one over the stage's fonts.
        std::shared_ptr<IGraphicsRenderer> graphics = host->GraphicsRenderer();
        std::shared_ptr<CFontRenderer> fonts = host->MakeFontRenderer();
        templateLayer = std::make_shared<CLinkableTextLayer>(std::move(fonts), std::move(graphics));
    }
    // The copy must not carry the window's text, its running effects or its
    // links into every entry.
    CLinkableTextLayer& t = *templateLayer;
    // Running tweens are finished before their id lists are dropped, so no effect is left
    // half-applied in the copy.
    t.FinishTweens();
    t.showTweenIds.clear();
    t.clearTweenIds.clear();
    t.lines.clear();
    t.clearingLines.clear();
    t.openClosers.clear();
    t.indentPositions.clear();
    t.links.clear();
    t.linkOpen = false;
    t.pullingDown = false;
    t.noKinsokuNext = false;
    t.charCounter = t.shownCount = t.currentLine = 0;
    t.currentLineTop = 0;
    t.layoutDone = false;
    // The template ends holding a single fresh line from CreateLine, which every clone of it
    // starts with.
    t.lines.push_back(t.CreateLine());
}

// ---- recording ---------------------------------------------------------------------------------

void CBackLog::DropOldestPage() {
    // The three lists are popped together to stay in step; the dropped page's entry goes with it.
    if (pages.empty()) return;
    pages.pop_front();
    fontStacks.pop_front();
    blockLists.pop_front();
    // `laidOut_` counts laid-out pages from the front, so it shrinks by one to keep covering the
    // same pages.
    if (laidOut_ > 0) --laidOut_;
    // An open range keeps naming the same pages.
    if (firstShown >= 0) --firstShown;
    // In the scrolling view both ends move down. For example, range 0..2 becomes first -1, last 1,
    // and then first is set to 0; range 0..0 becomes -1..-1 and closes.
    if (!pageViewLayer && lastShown >= 0) {
        --lastShown;
        if (lastShown < 0) {
            firstShown = lastShown = -1;
        } else if (firstShown < 0) {
            firstShown = 0;
        }
    }
    // A page view whose page went keeps first shown at -1: it closes at the
    // next turn.
}

void CBackLog::Record(const std::deque<CFontProperty>& styles, const std::vector<CScriptBlock>& page,
                      bool includeStyle, const std::string& annotation, const std::string& messageLayer) {
    // A page without any print block is not recorded at all.
    if (std::none_of(page.begin(), page.end(), [](const CScriptBlock& b) { return b.name == "print"; })) return;
    // At the limit the oldest page goes first, so the log never holds more than kMaxPages.
    if (pages.size() >= kMaxPages) DropOldestPage();

    CPage entry;
    // The page's box is the bounds of the named message layer's text; with no such text layer, or
    // no finite points, the page keeps CPage's own box values.
    IMessageText* source = host->FindMessageLayer(messageLayer);
    if (auto* text = dynamic_cast<CTextLayer*>(source)) {
        TPolygonList polygons;
        text->GetBoundsPolygon(polygons, CMatrix2D(), true);
        bool any = false;
        for (const TPolygon& polygon : polygons) {
            for (const TPoint<float>& p : polygon.outer()) {
                if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
                // The first finite point seeds both corners, so the min and max start from real
                // data and not from the box's initial values.
                if (!any) {
                    entry.x0 = entry.x1 = p.x;
                    entry.y0 = entry.y1 = p.y;
                    any = true;
                    continue;
                }
                entry.x0 = std::min(entry.x0, p.x);
                entry.y0 = std::min(entry.y0, p.y);
                entry.x1 = std::max(entry.x1, p.x);
                entry.y1 = std::max(entry.y1, p.y);
            }
        }
    }
    entry.annotation = annotation;
    pages.push_back(std::move(entry));
    fontStacks.emplace_back();
    std::vector<CScriptBlock>& blocks = blockLists.emplace_back();

    // With styles, the page's blocks are kept whole; without them, every font block is dropped and
    // the page's style stack stays empty.
    if (includeStyle) {
        blocks = page;
        if (!styles.empty()) {
            // Each `/font` that closes a style opened on an earlier page needs
            // one more style of the page start.
            std::size_t depth = 0, pops = 0;
            for (const CScriptBlock& b : page) {
                if (b.name == "font") {
                    ++depth;
                } else if (b.name == "/font") {
                    if (depth > 0)
                        --depth;
                    else
                        ++pops;
                }
            }
            const std::size_t keep = std::min(pops + 1, styles.size());
            // The kept styles are the newest ones, the back of `styles`, and `keep` never exceeds
            // its size.
            fontStacks.back().assign(styles.end() - static_cast<std::ptrdiff_t>(keep), styles.end());
        }
    } else {
        for (const CScriptBlock& b : page)
            if (b.name != "fontinit" && b.name != "font" && b.name != "/font") blocks.push_back(b);
    }
    // Every print block of the page carries the annotation as a parameter.
    if (!annotation.empty())
        for (CScriptBlock& b : blocks)
            if (b.name == "print") b.params["annotation"] = annotation;
}

// A null layer renders nothing. The weak pointer keeps a voice link's callback from holding the
// entry alive.
void CBackLog::RenderEntry(const std::deque<CFontProperty>& styles, const std::vector<CScriptBlock>& blocks,
                           bool zeroTop, const std::shared_ptr<CLinkableTextLayer>& layer) {
    if (!layer) return;
    std::weak_ptr<CLinkableTextLayer> weak = layer;
    Replay(styles, blocks, zeroTop, *layer, [weak]() -> IMessageText* { return weak.lock().get(); });
}

// The text is rebuilt on `layer` from the stored blocks. `findLayer` is called only when a voice
// link is clicked, to find the layer whose links to enable again.
void CBackLog::Replay(const std::deque<CFontProperty>& styles, const std::vector<CScriptBlock>& blocks, bool zeroTop,
                      IMessageText& layer, std::function<IMessageText*()> findLayer) {
    // The stored stack is copied, so replaying never changes the record; with `zeroTop`, every
    // style's top is 0.
    std::deque<CFontProperty> stack = styles;
    if (zeroTop)
        for (CFontProperty& style : stack) style.property.top = 0;
    // The newest stored style is the one in force at the page start.
    if (!stack.empty()) layer.SetTextStyle(stack.back().property);

    // Between ruby and /ruby, print data gather into `base` and are added as one block with its
    // reading. A second ruby before /ruby is ignored, and so is /ruby without ruby.
    bool collecting = false;
    std::string base, reading;
    std::weak_ptr<CBackLog> self = weak_from_this();
    for (const CScriptBlock& block : blocks) {
        const std::string& name = block.name;
        if (name == "print") {
            if (collecting)
                base += block.GetParam("data");
            else
                layer.AddText(block.GetParam("data").c_str(), nullptr);
        } else if (name == "rt") {
            // Any value but "0" asks to omit a blank line, including an empty value; absent means
            // false.
            auto it = block.params.find("omitblankline");
            layer.NewLine(it != block.params.end() && it->second != "0");
        } else if (name == "font") {
            // The new style is the layer's current one with the block's parameters laid over it.
            CFontProperty style(layer.GetTextStyle());
            style.SetFromParams(block.params);
            if (zeroTop) style.property.top = 0;
            // The style is pushed even when excluded, so the matching /font pops this one and not
            // an earlier one; exclusion only keeps it from being applied.
            stack.push_back(style);
            if (!Excluded(block)) layer.SetTextStyle(style.property);
        } else if (name == "/font") {
            // The bottom style is never popped, so an unmatched /font leaves the page-start style
            // in force.
            if (stack.size() >= 2) {
                stack.pop_back();
                layer.SetTextStyle(stack.back().property);
            }
        } else if (name == "ruby") {
            if (!collecting) {
                collecting = true;
                base.clear();
                reading = block.GetParam("text");
            }
        } else if (name == "/ruby") {
            if (collecting) {
                layer.AddBlock(base, reading);
                collecting = false;
            }
        } else if (name == "voice") {
            // A voice block opens a style like font does, and also a link around its text until
            // /voice.
            CFontProperty style(layer.GetTextStyle());
            style.SetFromParams(block.params);
            if (zeroTop) style.property.top = 0;
            layer.SetTextStyle(style.property);
            stack.push_back(style);
            // The link holds its backlog and its layer weakly: an entry
            // released in the frame of the click is not touched.
            layer.BeginLink([self, findLayer, voice = block]() mutable {
                std::shared_ptr<CBackLog> backlog = self.lock();
                if (!backlog) return;
                backlog->host->PlayVoice(voice);
                if (IMessageText* target = findLayer ? findLayer() : nullptr) target->EnableLinks();
            });
        } else if (name == "/voice") {
            // The link is closed before the style is popped, and the pop keeps the bottom style as
            // /font does.
            layer.EndLink();
            if (stack.size() >= 2) {
                stack.pop_back();
                layer.SetTextStyle(stack.back().property);
            }
        }
    }
    layer.FinishTweensAndInvalidate();
}

// These four type names select a page-turn tween list; any other name gives null.
TextTweenList* CBackLog::PageTurnTransitions(const std::string& type) {
    if (type == "backlog_down_in") return &downIn;
    if (type == "backlog_down_out") return &downOut;
    if (type == "backlog_up_in") return &upIn;
    if (type == "backlog_up_out") return &upOut;
    return nullptr;
}

// The page's styles and blocks are copied out; an index past the end returns false and leaves both
// outputs untouched.
bool CBackLog::GetPageRecords(std::size_t page, std::vector<CFontProperty>& styles,
                              std::vector<CScriptBlock>& blocks) {
    if (page >= pages.size()) return false;
    styles.assign(fontStacks[page].begin(), fontStacks[page].end());
    blocks = blockLists[page];
    return true;
}

// ---- the scrolling view ------------------------------------------------------------------------

void CBackLog::SetTop(float value) {
    // Scrolling happens only when the content is taller than the view, that is when `scrollLimit`
    // is negative; a NaN limit also ends here.
    if (!(scrollLimit < 0)) return;
    if (!std::isfinite(value)) return;
    // For example, with `scrollLimit` -300, a value of -500 becomes -300 and 20 becomes 0.
    value = std::clamp(value, scrollLimit, 0.0f);
    if (value != GetTop()) CDisplayObject::SetTop(value);
}

// Returns true when there is nothing to show. Otherwise the range is closed, the top goes back to
// 0 and any page view is forgotten, so the next OnUpdate lays everything out again.
bool CBackLog::ResetView() {
    if (pages.empty()) return true;
    CloseRange();
    CDisplayObject::SetTop(0);
    pageViewLayer = nullptr;
    pageViewName.clear();
    return false;
}

// Closing releases every rendered entry and zeroes `laidOut_` and `scrollLimit`, so the next
// OnUpdate lays the pages out afresh.
void CBackLog::CloseRange() {
    if (firstShown >= 0 && lastShown >= 0) {
        const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(lastShown) + 1, pages.size());
        for (std::size_t i = static_cast<std::size_t>(firstShown); i < end; ++i) pages[i].entry.reset();
    }
    // Entries outside the range (none should be) go as well.
    for (CPage& page : pages) page.entry.reset();
    firstShown = lastShown = -1;
    scrollLimit = 0;
    laidOut_ = 0;
}

// Pages past `laidOut_` have no placed box yet and count as hidden; otherwise a page is visible
// when its placed box touches the view polygon.
bool CBackLog::IsVisible(std::size_t index, const TPolygon& view) const {
    if (index >= laidOut_ || index >= pages.size()) return false;
    const CPage& p = pages[index];
    const TBox box(TPoint<float>(p.placedX0, p.placedY0), TPoint<float>(p.placedX1, p.placedY1));
    return !boost::geometry::disjoint(view, box);
}

// Each render clones a clean entry from the template and replays the page with tops at 0. A clone
// that is not a linkable text layer leaves the page unrendered.
void CBackLog::RenderPage(std::size_t index) {
    CPage& page = pages[index];
    page.entry = std::dynamic_pointer_cast<CLinkableTextLayer>(templateLayer->Clone(true));
    if (!page.entry) return;
    RenderEntry(fontStacks[index], blockLists[index], true, page.entry);
    // The entry is moved to the page's layout offset, where its placed box lies.
    page.entry->CDisplayObject::SetTop(page.offset);
}

// The view is the renderer's area less the side bars on each side, mapped into backlog coordinates
// by the inverse world matrix. For example, width 1280 with offsetX 160 spans 160 to 1120.
void CBackLog::OnUpdate(CMatrix2D& world, float alpha, std::uint32_t) {
    // The screen inside the side bars, in the backlog's own coordinates.
    float width = 0, height = 0, offsetX = 0, offsetY = 0;
    if (std::shared_ptr<IGraphicsRenderer> renderer = host->GraphicsRenderer()) {
        width = static_cast<float>(renderer->GetWidth());
        height = static_cast<float>(renderer->GetHeight());
    }
    offsetX = host->LayoutOffsetX();
    offsetY = host->LayoutOffsetY();
    const CMatrix2D inverse = CMatrix2D::InverseOf(world);
    const float left = offsetX, top = offsetY;
    const float right = left + (width - 2 * offsetX), bottom = top + (height - 2 * offsetY);
    TPolygon view;
    for (const auto& [x, y] : {std::pair{left, top}, std::pair{right, top}, std::pair{right, bottom},
                               std::pair{left, bottom}, std::pair{left, top}})
        view.outer().push_back(inverse.Apply(x, y));
    // Boost requires the ring closed and in its expected orientation for the disjoint tests.
    boost::geometry::correct(view);

    // With no open range, every page is laid out top to bottom from `marginTop`, and the range
    // starts at the newest page.
    if (firstShown < 0 || lastShown < 0) {
        if (pages.empty()) return;
        firstShown = lastShown = static_cast<std::int32_t>(pages.size() - 1);
        float y = marginTop;
        for (CPage& page : pages) {
            page.offset = y;
            // The entry draws its text from its own top (its styles' tops are
            // 0), so the box is placed with its top at the offset: moved by
            // y alone it would lie as far below as the window's text top.
            page.placedX0 = page.x0;
            page.placedX1 = page.x1;
            page.placedY0 = y;
            page.placedY1 = y + (page.y1 - page.y0);
            // The box is inclusive, so its height is y1 - y0 + 1. For example, from y = 0 a page
            // with y0 = 100, y1 = 139 and `marginMiddle` 10 is placed at 0..39, and the next page
            // starts at 50.
            y += (page.y1 - page.y0 + 1) + marginMiddle;
        }
        laidOut_ = pages.size();
        RenderPage(pages.size() - 1);
        float minY = view.outer().front().y, maxY = minY;
        for (const TPoint<float>& p : view.outer()) minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        // The view height less the content height, with the bottom margin. For example, a view of
        // 720 and content ending at 1000 gives -280, and SetTop(-280) brings the newest page to
        // the bottom.
        scrollLimit = (maxY - minY + 1) - (y + marginBottom);
        const float before = GetTop();
        SetTop(scrollLimit);
        // The backlog moved: so does the screen in its coordinates.
        const float moved = GetTop() - before;
        for (TPoint<float>& p : view.outer()) p.y -= moved;
    }

    // The range always names existing pages.
    const std::int32_t newest = static_cast<std::int32_t>(pages.size()) - 1;
    if (newest < 0) {
        firstShown = lastShown = -1;
        return;
    }
    // Pages may have been dropped since the last frame, so both ends are clamped to existing
    // indices.
    lastShown = std::min(lastShown, newest);
    firstShown = std::clamp(firstShown, 0, lastShown);

    // Hidden pages are released from both ends, always keeping at least one page in the range.
    while (firstShown < lastShown && !IsVisible(static_cast<std::size_t>(firstShown), view))
        pages[static_cast<std::size_t>(firstShown++)].entry.reset();
    while (firstShown < lastShown && !IsVisible(static_cast<std::size_t>(lastShown), view))
        pages[static_cast<std::size_t>(lastShown--)].entry.reset();
    // When the one page left is hidden, the range jumps to the first visible page a scan finds; if
    // no page is visible, it stays where it is.
    if (firstShown == lastShown && !IsVisible(static_cast<std::size_t>(firstShown), view)) {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (!IsVisible(i, view)) continue;
            pages[static_cast<std::size_t>(firstShown)].entry.reset();
            firstShown = lastShown = static_cast<std::int32_t>(i);
            break;
        }
    }
    // The range grows outward one page at a time while neighbours are visible, rendering each as
    // it joins and stopping at the first hidden one.
    for (std::int32_t i = firstShown - 1; i >= 0; --i) {
        if (!IsVisible(static_cast<std::size_t>(i), view)) break;
        firstShown = i;
        RenderPage(static_cast<std::size_t>(i));
    }
    for (std::int32_t i = lastShown + 1; i <= newest; ++i) {
        if (!IsVisible(static_cast<std::size_t>(i), view)) break;
        lastShown = i;
        RenderPage(static_cast<std::size_t>(i));
    }
    // The local copy keeps the entry alive through its Update even if a voice link resets
    // `page.entry`.
    for (std::int32_t i = firstShown; i <= lastShown && static_cast<std::size_t>(i) < pages.size(); ++i) {
        CPage& page = pages[static_cast<std::size_t>(i)];
        if (!page.entry && IsVisible(static_cast<std::size_t>(i), view)) RenderPage(static_cast<std::size_t>(i));
        // An update may run a voice link that releases this very entry.
        if (std::shared_ptr<CLinkableTextLayer> entry = page.entry) entry->Update(world, alpha);
        // A voice link run by the update may empty the backlog or close the range; then the
        // indices are stale and the loop ends.
        if (pages.empty() || firstShown < 0) return;
    }
}

// Only the current range is drawn, with its end capped at the page count.
void CBackLog::OnDraw(CMatrix2D& world, float alpha, std::uint32_t) {
    if (firstShown < 0 || lastShown < 0 || firstShown > lastShown) return;
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(lastShown) + 1, pages.size());
    for (std::size_t i = static_cast<std::size_t>(firstShown); i < end; ++i)
        if (std::shared_ptr<CLinkableTextLayer> entry = pages[i].entry) entry->Draw(world, alpha);
}

// ---- the page view -----------------------------------------------------------------------------

IMessageText* CBackLog::PageViewLayer() {
    // The stored layer is returned only while the host still finds the same layer under the
    // recorded name, so a removed or replaced layer is never used.
    if (!pageViewLayer) return nullptr;
    return host->FindMessageLayer(pageViewName) == pageViewLayer ? pageViewLayer : nullptr;
}

// The page at `firstShown` is replayed with the window's own tops, and then shown with the given
// in-transition. Its voice links enable links again only while that name still resolves to this
// layer.
void CBackLog::ShowPageInView(IMessageText& layer, const TextTweenList& in) {
    const std::size_t index = static_cast<std::size_t>(firstShown);
    IMessageText* target = &layer;
    const std::string name = pageViewName;
    std::weak_ptr<CBackLog> self = weak_from_this();
    Replay(fontStacks[index], blockLists[index], false, layer, [self, target, name]() -> IMessageText* {
        std::shared_ptr<CBackLog> backlog = self.lock();
        if (!backlog) return nullptr;
        return backlog->host->FindMessageLayer(name) == target ? target : nullptr;
    });
    layer.ShowText(in, true);
}

// Returns true when there is nothing to show. Otherwise the view opens on the newest page,
// entering with `downIn`.
bool CBackLog::OpenPageView(IMessageText& layer) {
    if (pages.empty()) return true;
    // A scrolling range gives way to the page view.
    CloseRange();
    pageViewLayer = &layer;
    pageViewName = host->BacklogMessageLayer();
    firstShown = static_cast<std::int32_t>(pages.size() - 1);
    ShowPageInView(layer, downIn);
    return false;
}

// Returns true when there is no layer, the shown page is gone, or a forward turn is asked beyond
// the newest page. Back takes precedence over forward, and back at the oldest page stays there and
// returns false.
bool CBackLog::TurnPage(bool back, bool forward) {
    IMessageText* layer = PageViewLayer();
    if (!layer) return true;
    // The page went (the log was emptied or its oldest page dropped).
    if (firstShown < 0 || static_cast<std::size_t>(firstShown) >= pages.size()) return true;
    if (back) {
        if (firstShown == 0) return false;
        // The old page leaves with the out-transition before the index moves and the new page
        // enters.
        layer->Clear(downOut);
        --firstShown;
        ShowPageInView(*layer, downIn);
        return false;
    }
    if (forward) {
        if (static_cast<std::size_t>(firstShown) + 1 >= pages.size()) return true;
        layer->Clear(upOut);
        ++firstShown;
        ShowPageInView(*layer, upIn);
        return false;
    }
    return false;
}

// A page view clears its layer with `upOut`, if the layer still exists, and forgets it; without
// one, the scrolling range is closed.
void CBackLog::ClosePageView() {
    if (pageViewLayer) {
        if (IMessageText* layer = PageViewLayer()) layer->Clear(upOut);
        pageViewLayer = nullptr;
        pageViewName.clear();
        firstShown = -1;
        return;
    }
    CloseRange();
}

// ---- emptying ----------------------------------------------------------------------------------

void CBackLog::Clear() {
    // The range is closed first, releasing the rendered entries, and then the three lists are
    // emptied together.
    CloseRange();
    pages.clear();
    fontStacks.clear();
    blockLists.clear();
}

// The backlog is emptied only when neither a scrolling range nor a page view is open, and returns
// whether it was emptied.
bool CBackLog::ClearIfIdle() {
    if (firstShown != -1) return false;
    Clear();
    return true;
}

// ---- persistence -------------------------------------------------------------------------------

void CBackLog::Serialize(CSerializer& s) {
    // The order here (pages, stacks, blocks, then the four tween lists) is the order ReadStored
    // reads in.
    Mark(s, F_PAGES);
    WriteObjects(s, pages);
    WriteNested(s, fontStacks, F_STACKS);
    WriteNested(s, blockLists, F_BLOCKS);
    WriteTweens(s, downIn, F_DOWN_IN);
    WriteTweens(s, downOut, F_DOWN_OUT);
    WriteTweens(s, upIn, F_UP_IN);
    WriteTweens(s, upOut, F_UP_OUT);
}

// The `have` flags record which of the three lists were present, so Deserialize can tell a missing
// list from an empty one.
void CBackLog::ReadStored(CSerializer& s, Stored& stored) {
    if (Enter(s, F_PAGES)) {
        stored.havePages = true;
        ReadObjects(s, stored.pages);
    }
    stored.haveStacks = ReadNested(s, stored.stacks, F_STACKS);
    stored.haveBlocks = ReadNested(s, stored.blocks, F_BLOCKS);
    ReadTweens(s, stored.downIn, F_DOWN_IN);
    ReadTweens(s, stored.downOut, F_DOWN_OUT);
    ReadTweens(s, stored.upIn, F_UP_IN);
    ReadTweens(s, stored.upOut, F_UP_OUT);
}

// The stored backlog is read into a throwaway probe, so this backlog's own state is left as it is.
void CBackLog::CheckSaved(CSerializer& s, std::uint32_t id) {
    class Probe : public ISerializable {
    public:
        void Serialize(CSerializer&) override {}
        void Deserialize(CSerializer& s) override { ReadStored(s, stored); }
        Stored stored;
    } probe;
    s.ReadObject(probe, id);
}

void CBackLog::Deserialize(CSerializer& s) {
    Stored stored;
    // The current tween lists are moved into `stored` first, so a tween field missing from the
    // data keeps its present value when moved back.
    stored.downIn = std::move(downIn);
    stored.downOut = std::move(downOut);
    stored.upIn = std::move(upIn);
    stored.upOut = std::move(upOut);
    ReadStored(s, stored);
    downIn = std::move(stored.downIn);
    downOut = std::move(stored.downOut);
    upIn = std::move(stored.upIn);
    upOut = std::move(stored.upOut);
    std::deque<CPage>& readPages = stored.pages;
    std::deque<std::deque<CFontProperty>>& readStacks = stored.stacks;
    std::deque<std::vector<CScriptBlock>>& readBlocks = stored.blocks;
    const bool havePages = stored.havePages, haveStacks = stored.haveStacks, haveBlocks = stored.haveBlocks;
    // When none of the three lists was stored, the backlog is left unchanged.
    if (!havePages && !haveStacks && !haveBlocks) return;

    // The three lists belong together page by page: keep the pages that have
    // their blocks (a missing style stack is an empty one).
    const std::size_t keep = std::min(readPages.size(), readBlocks.size());
    if (!havePages || !haveStacks || !haveBlocks || readPages.size() != readBlocks.size() ||
        readStacks.size() != readPages.size())
        host->Log(1, FormatString("The stored backlog is incomplete (%zu pages, %zu style stacks, %zu block lists): "
                                  "%zu pages kept",
                                  readPages.size(), readStacks.size(), readBlocks.size(), keep));
    readPages.resize(keep);
    readBlocks.resize(keep);
    readStacks.resize(keep);
    // The oldest pages go beyond the limit.
    while (readPages.size() > kMaxPages) {
        readPages.pop_front();
        readStacks.pop_front();
        readBlocks.pop_front();
    }
    // The old range's entries are released and the layout is reset before the lists are replaced.
    CloseRange();
    pages = std::move(readPages);
    fontStacks = std::move(readStacks);
    blockLists = std::move(readBlocks);
}

void CBackLog::WriteSaved(CSerializer& s, std::uint32_t id) { s.WriteObject(*this, id); }

// The tween lists, margins and top are reset before reading, so a field missing from the save
// leaves them empty or zero rather than keeping the old game's values.
void CBackLog::ReadSaved(CSerializer& s, std::uint32_t id) {
    // A load starts from a new backlog: nothing of the old one stays.
    Clear();
    downIn.clear();
    downOut.clear();
    upIn.clear();
    upOut.clear();
    marginTop = marginMiddle = marginBottom = 0;
    CDisplayObject::SetTop(0);
    s.ReadObject(*this, id);
}

// NaN gives 0, and other values are clamped to the int32 range and then truncated toward zero, so
// -1.5 becomes -1.
std::int32_t CBackLog::SaturatingInt(float value) {
    if (std::isnan(value)) return 0;
    // As a float this bound is 2^31, so every value that would overflow the conversion is caught
    // before the cast.
    if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace quenlow
