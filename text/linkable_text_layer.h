#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "text/message_text.h"
#include "text/text_layer.h"

namespace quenlow {

// The text layer of every message layer (and of the backlog's pages): text
// added between BeginLink and EndLink is a link. Each character of a link
// carries a white highlight, invisible until the pointer is over the link;
// then the whole link pulses. A click on any character disables every link
// of the layer and then runs that link's handler. It is also the engine's
// message-text interface.
class CLinkableTextLayer : public CTextLayer, public IMessageText {
public:
    class CLinkableOneChar;

    // One link: the characters made while it was open (owned by the lines).
    class COneLink {
    public:
        COneLink(CLinkableTextLayer* owner, std::function<void()> handler)
            : owner(owner), handler(std::move(handler)) {}
        virtual ~COneLink() = default;
        // Reads the clicks and hovers of its characters: a click disables the
        // owner's links and returns the handler to run (the caller runs it
        // once no link is walked any more); hover starts and ends the pulse.
        virtual std::function<void()> Update();

        std::vector<CLinkableOneChar*> characters;
        CLinkableTextLayer* owner;
        std::function<void()> handler;
        bool hovering = false;
    };

    class CLinkableOneChar : public COneChar {
    public:
        CLinkableOneChar(CLinkableTextLayer& layer, std::uint32_t code, bool isRuby);
        // Stops the pulse before the highlight goes.
        ~CLinkableOneChar() override;

        void OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) override;
        void OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) override;
        // A copy without highlight and without pulse.
        std::unique_ptr<COneChar> CloneChar() const override;

        virtual void EnableLink();
        virtual void DisableLink();
        virtual void StartHoverPulse();
        virtual void EndHoverPulse();
        virtual void MarkClicked() { clicked = true; }
        virtual void SetHover() { hover = true; }
        virtual void ClearHover() { hover = false; }

        bool clicked = false;
        bool hover = false;
        std::shared_ptr<ILayer> highlight;
        std::int32_t pulseId = 0;

    private:
        CLinkableOneChar() = default;
    };

    CLinkableTextLayer(std::shared_ptr<CFontRenderer> fontRenderer, std::shared_ptr<IGraphicsRenderer> graphicsRenderer);
    ~CLinkableTextLayer() override;

    // A copy of the text without links.
    std::shared_ptr<IDisplayObject> Clone(bool copy) override;
    void OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) override;
    bool PlaceBlock(std::unique_ptr<COneBlock> block) override;
    void Clear(const TweenList& tweens) override;
    std::unique_ptr<COneChar> CreateChar(std::uint32_t code, bool isRuby) override;
    void LayoutLines() override;

    virtual bool IsLinkable() const { return linkable; }
    virtual void SetLinkable(bool on) { linkable = on; }
    void BeginLink(std::function<void()> handler) override;
    void EndLink() override { linkOpen = false; }
    void EnableLinks() override;
    void DisableLinks() override;

    // The engine's message-text interface (the layer's own const forms stay
    // callable beside it).
    using CTextLayer::AreClearTweensDone;
    using CTextLayer::AreShowTweensDone;
    using CTextLayer::GetTextHeight;
    using CTextLayer::GetTextWidth;
    bool AreShowTweensDone() override { return CTextLayer::AreShowTweensDone(); }
    bool AreClearTweensDone() override { return CTextLayer::AreClearTweensDone(); }
    void FinishTweens() override { CTextLayer::FinishTweens(); }
    void FinishTweensAndInvalidate() override { CTextLayer::FinishTweensAndInvalidate(); }
    void ShowText(const TextTweenList& tweens, bool continuing) override { CTextLayer::ShowText(tweens, continuing); }
    void SetTailObject(std::shared_ptr<IDisplayObject> object) override { CTextLayer::SetTailObject(std::move(object)); }
    float GetTextWidth() override { return CTextLayer::GetTextWidth(); }
    float GetTextHeight() override { return CTextLayer::GetTextHeight(); }
    const CTextProperty& GetTextStyle() override { return property; }
    void SetTextStyle(const CTextProperty& style) override { property = style; }
    std::int32_t AddText(const char* text, std::size_t* rest) override { return CTextLayer::AddText(text, rest); }
    std::int32_t AddBlock(const std::string& text, const std::string& ruby) override {
        return CTextLayer::AddBlock(text, ruby);
    }
    void NewLine(bool onlyIfNotEmpty) override { CTextLayer::NewLine(onlyIfNotEmpty); }
    void ClearNow() override { Clear(TweenList()); }
    void SetKinsoku(const CharSet& head, const CharSet& foot) override { CTextLayer::SetKinsoku(head, foot); }
    void SetIndentPairs(const IndentPairs& pairs, std::int32_t limit, bool nesting) override {
        CTextLayer::SetIndentPairs(pairs, limit, nesting);
    }
    void SetJoinChars(const CharSet& set) override { CTextLayer::SetJoinChars(set); }

    bool linkable = true;
    std::vector<std::shared_ptr<COneLink>> links;
    bool linkOpen = false;

protected:
    CLinkableTextLayer() = default;
};

}  // namespace quenlow
