#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/serializer.h"
#include "graphics/display_object.h"
#include "script/script_block.h"
#include "text/backlog_view.h"
#include "text/font_property.h"
#include "text/linkable_text_layer.h"
#include "text/text_tween_info.h"

namespace quenlow {

class CFontRenderer;
class IGraphicsRenderer;

// What the backlog asks of the engine that owns it: the stage's message
// layers, renderer, fonts and letterbox, the voice of a clicked line and the
// log.
class IBacklogHost {
public:
    virtual ~IBacklogHost() = default;
    // The stage's current message layer, and the one of that name; null when
    // there is none.
    virtual IMessageText* CurrentMessageLayer() = 0;
    virtual IMessageText* FindMessageLayer(const std::string& name) = 0;
    // The stage's renderer (null: none), and a font renderer over the
    // stage's files and image loaders for a text layer on it (null: the
    // stage has none).
    virtual std::shared_ptr<IGraphicsRenderer> GraphicsRenderer() = 0;
    virtual std::shared_ptr<CFontRenderer> MakeFontRenderer() = 0;
    // The letterbox: window pixels = game pixels x scale + offset.
    virtual float LayoutOffsetX() = 0;
    virtual float LayoutOffsetY() = 0;
    // The name of the message layer whose pages the backlog keeps.
    virtual std::string BacklogMessageLayer() = 0;
    // Plays the voice of a `voice` block again (as its replay).
    virtual void PlayVoice(CScriptBlock& voice) = 0;
    virtual void Log(int level, const std::string& message) = 0;
};

// The log of the pages the player has read. Each page keeps the blocks that
// built it (text, ruby, styles, voices) and is rebuilt on demand by replaying
// them into a clone of the template layer, so the log looks as the message
// window did and a spoken line can be clicked to hear it again.
//
// Two views: the backlog itself stands in the layer tree as a scrolling
// column of all pages, oldest on top, of which only the pages meeting the
// screen are rendered; or the engine's backlog mode shows one page at a time
// in a message layer and turns pages with the four page-turn effects.
class CBackLog : public CDisplayObject,
                 public IBacklogView,
                 public ISerializable,
                 public std::enable_shared_from_this<CBackLog> {
public:
    // At most this many pages are kept (one more page drops the oldest).
    static constexpr std::size_t kMaxPages = 101;

    class CPage : public ISerializable {
    public:
        void Serialize(CSerializer& serializer) override;
        void Deserialize(CSerializer& serializer) override;

        // The text's bounding box in the message layer when the page ended
        // (x0 <= x1, y0 <= y1).
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The box moved to the page's place in the scrolling view.
        float placedX0 = 0, placedY0 = 0, placedX1 = 0, placedY1 = 0;
        std::string annotation;
        // The rendered page while it is in the scrolling view's range.
        std::shared_ptr<CLinkableTextLayer> entry;
        // The page's y position in the scrolling view.
        float offset = 0;
    };

    explicit CBackLog(std::shared_ptr<IBacklogHost> host);
    ~CBackLog() override;
    CBackLog(const CBackLog&) = delete;
    CBackLog& operator=(const CBackLog&) = delete;

    // --- Recording ---
    void Record(const std::deque<CFontProperty>& styles, const std::vector<CScriptBlock>& page, bool includeStyle,
                const std::string& annotation, const std::string& messageLayer) override;
    // Replays a page's blocks into an entry (a fresh or freshly cleared
    // layer); zeroTop puts every style's top at 0. Nothing without a layer.
    void RenderEntry(const std::deque<CFontProperty>& styles, const std::vector<CScriptBlock>& blocks, bool zeroTop,
                     const std::shared_ptr<CLinkableTextLayer>& layer);
    TextTweenList* PageTurnTransitions(const std::string& type) override;

    // --- The scrolling view (a display object in the layer tree) ---
    void OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) override;
    void OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) override;
    // Scrolls only while the pages are taller than the screen, clamped to
    // [scroll limit, 0].
    void SetTop(float value) override;
    // True when there are no pages; otherwise the range closes and the next
    // update lays the pages out afresh.
    bool ResetView();

    // --- The page view (the engine's backlog mode) ---
    bool OpenPageView(IMessageText& messageLayer) override;
    bool TurnPage(bool back, bool forward) override;
    void ClosePageView() override;

    // --- Emptying ---
    // Every page, style stack and block list goes; an open range or page
    // view is closed first.
    void Clear() override;
    // The `backloglayer` clear: only while no range is open; true when done.
    bool ClearIfIdle();

    // --- Persistence ---
    void Serialize(CSerializer& serializer) override;
    void Deserialize(CSerializer& serializer) override;
    void WriteSaved(CSerializer& serializer, std::uint32_t id) override;
    void ReadSaved(CSerializer& serializer, std::uint32_t id) override;
    void CheckSaved(CSerializer& serializer, std::uint32_t id) override;

    // --- Read access ---
    std::size_t GetPageCount() override { return pages.size(); }
    bool GetPageRecords(std::size_t page, std::vector<CFontProperty>& styles,
                        std::vector<CScriptBlock>& blocks) override;
    bool IsPageViewOpen() const { return pageViewLayer != nullptr; }
    // A float cut to an int32, saturating (NaN gives 0).
    static std::int32_t SaturatingInt(float value);

    std::shared_ptr<IBacklogHost> host;
    std::shared_ptr<CLinkableTextLayer> templateLayer;
    std::deque<CPage> pages;
    std::deque<std::deque<CFontProperty>> fontStacks;
    std::deque<std::vector<CScriptBlock>> blockLists;
    float marginTop = 0, marginMiddle = 0, marginBottom = 0;
    std::int32_t firstShown = -1, lastShown = -1;
    float scrollLimit = 0;
    // The page view's message layer and its name (it is looked up again
    // before each use: a boot may have made the stage's layers anew).
    IMessageText* pageViewLayer = nullptr;
    std::string pageViewName;
    TextTweenList downIn, downOut, upIn, upOut;

private:
    // The pages laid out in the open range (pages recorded later wait for
    // the next layout).
    std::size_t laidOut_ = 0;

    // The stored backlog as read, before it is taken over.
    struct Stored {
        std::deque<CPage> pages;
        std::deque<std::deque<CFontProperty>> stacks;
        std::deque<std::vector<CScriptBlock>> blocks;
        TextTweenList downIn, downOut, upIn, upOut;  // an absent field keeps what they hold
        bool havePages = false, haveStacks = false, haveBlocks = false;
    };
    static void ReadStored(CSerializer& serializer, Stored& stored);

    void MakeTemplate();
    // Releases the open range's entries; the range and the scroll limit are
    // reset. A page view loses its page (it closes at the next turn).
    void CloseRange();
    void DropOldestPage();
    bool IsVisible(std::size_t index, const TPolygon& view) const;
    void RenderPage(std::size_t index);
    // The message layer of the page view if it is still the stage's.
    IMessageText* PageViewLayer();
    void ShowPageInView(IMessageText& layer, const TextTweenList& in);
    // The blocks replayed into any message text; the voice link finds its
    // layer again through findLayer when clicked (null: gone).
    void Replay(const std::deque<CFontProperty>& styles, const std::vector<CScriptBlock>& blocks, bool zeroTop,
                IMessageText& layer, std::function<IMessageText*()> findLayer);
};

}  // namespace quenlow
