#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graphics/display_object.h"
#include "graphics/layer.h"
#include "graphics/renderer.h"
#include "text/font_renderer.h"
#include "text/text_property.h"
#include "text/text_tween_info.h"

namespace quenlow {

// Message text as a tree of display objects: lines hold blocks (a word, one
// character or a run of joined characters, with an optional ruby row), blocks
// hold characters (one rendered glyph each). Every node has its own position,
// anchor, alpha, scale and rotation, so show and clear effects animate single
// characters or whole blocks through the ordinary display-object properties.
//
// Text goes in with AddText / AddBlock / NewLine (in the layer's encoding),
// appears with ShowText and goes with Clear. Insertion returns the character
// counter, -1 for a block wider than the layer and -2 for a full page.
class CTextLayer : public CDisplayObject {
public:
    using CProperty = CTextProperty;
    using CTweenInfo = CTextTweenInfo;
    using TweenList = TextTweenList;
    using CharSet = std::set<std::string>;
    using IndentPairs = std::map<std::string, std::string>;

    // Block flags.
    enum : std::int32_t { FLAG_NO_BREAK_BEFORE = 1, FLAG_NO_BREAK_AFTER = 2, FLAG_OPENS_INDENT = 4,
                          FLAG_CLOSES_INDENT = 8 };
    // Insertion results.
    enum : std::int32_t { RESULT_TOO_WIDE = -1, RESULT_PAGE_FULL = -2 };

    class COneLine : public CDisplayObject {
    public:
        class COneBlock : public CDisplayObject {
        public:
            class COneChar : public CDisplayObject {
            public:
                // Renders the character through the layer's font renderer
                // with the layer's current property; the layer's character
                // counter grows by one, glyph or not.
                COneChar(CTextLayer& layer, std::uint32_t code, bool isRuby);
                ~COneChar() override = default;

                std::shared_ptr<IDisplayObject> Clone(bool copy) override;
                void GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) override;
                void GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) override;
                void OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) override;
                void OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) override;

                // Back to the resting state at (x, y).
                virtual void ApplyState();
                virtual float GetAdvance() const { return advance; }
                // A deep copy (the glyph layer cloned).
                virtual std::unique_ptr<COneChar> CloneChar() const;

                std::int32_t index = 0;
                float x = 0, y = 0;
                std::shared_ptr<ILayer> glyph;
                float advance = 0;
                float restAlpha = 1.0f, restScaleX = 1.0f, restScaleY = 1.0f, restRotate = 0;

            protected:
                COneChar() = default;
                void CopyCharFrom(const COneChar& other);
            };

            // Made by the layer from its property (see CTextLayer::CreateBlock).
            COneBlock(CTextLayer& layer, const std::string& text, const std::string& ruby);
            ~COneBlock() override = default;

            std::shared_ptr<IDisplayObject> Clone(bool copy) override;
            float GetWidth() const override { return width; }
            float GetHeight() const override { return height; }
            void GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) override;
            void GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) override;
            void OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) override;
            void OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) override;

            virtual void ApplyState();
            // Registers one tween per character (or one for the block with an
            // entire effect), taking positions from the fronts of the orders.
            virtual void StartCharTweens(const CTweenInfo& t, std::deque<std::int32_t>& order,
                                         std::deque<float>& rubyOrder, std::unordered_set<std::int32_t>& ids);
            // (0, height) when below, else (width, 0).
            virtual void SetTailObject(std::shared_ptr<IDisplayObject> object, bool below);
            virtual std::int32_t FirstCharIndex() const;
            virtual std::int32_t LastCharIndex() const;
            std::unique_ptr<COneBlock> CloneBlock() const;

            // No characters and no ruby: the spacer of an open indent.
            bool IsSpacer() const { return chars.empty() && rubyChars.empty(); }

            float width = 0, height = 0;
            float x = 0, y = 0;
            std::int32_t flags = 0;
            // The characters the block shows and their ruby reading, in the
            // layer's encoding.
            std::string text;
            std::string ruby;
            std::vector<std::unique_ptr<COneChar>> chars;
            std::vector<std::unique_ptr<COneChar>> rubyChars;
            float entireAlpha = 1.0f, entireScaleX = 1.0f, entireScaleY = 1.0f, entireRotate = 0;
            std::uint32_t style = 0;
            std::shared_ptr<IDisplayObject> tail;

        private:
            COneBlock() = default;
        };
        using COneChar = COneBlock::COneChar;

        COneLine() = default;
        ~COneLine() override = default;

        std::shared_ptr<IDisplayObject> Clone(bool copy) override;
        void GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) override;
        void GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) override;
        void OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) override;
        void OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) override;

        // Anchors the blocks at the text area's entire anchor and puts them
        // into their resting state.
        virtual void SetPosition(const CProperty& property);
        virtual void StartCharTweens(std::int32_t fromIndex, const CTweenInfo& t, std::deque<std::int32_t>& order,
                                     std::deque<float>& rubyOrder, std::unordered_set<std::int32_t>& ids);
        virtual void AddBlock(std::unique_ptr<COneBlock> block);
        virtual std::unique_ptr<COneBlock> PopBlock();
        // Horizontal alignment, the height of an empty line, the base line.
        virtual void Align(const CProperty& property);
        virtual void SetTailObject(std::shared_ptr<IDisplayObject> object);
        std::unique_ptr<COneLine> CloneLine() const;

        // Blocks that are not indent spacers.
        std::size_t TextBlockCount() const;

        float width = 0, height = 0;
        std::int32_t charCount = 0;
        std::vector<std::unique_ptr<COneBlock>> blocks;
        std::shared_ptr<IDisplayObject> tail;
    };
    using COneBlock = COneLine::COneBlock;
    using COneChar = COneLine::COneBlock::COneChar;

    CTextLayer(std::shared_ptr<CFontRenderer> fontRenderer, std::shared_ptr<IGraphicsRenderer> graphicsRenderer);
    // Finishes every show and clear tween before any character goes.
    ~CTextLayer() override;
    CTextLayer(const CTextLayer&) = delete;
    CTextLayer& operator=(const CTextLayer&) = delete;

    std::shared_ptr<IDisplayObject> Clone(bool copy) override;
    void GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) override;
    void GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) override;
    void OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) override;
    void OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) override;

    virtual float GetTextWidth() const;
    virtual float GetTextHeight() const;
    virtual std::int32_t GetEncoding() const { return encoding; }
    virtual void SetEncoding(std::int32_t mode);
    // An empty set stands for the encoding's default set.
    virtual void SetKinsoku(const CharSet& noBreakBefore, const CharSet& noBreakAfter);
    virtual void ResetKinsoku() { SetKinsoku({}, {}); }
    virtual void SetIndentPairs(const IndentPairs& pairs, std::int32_t limit, bool nesting);
    virtual void SetJoinChars(const CharSet& joinSet);
    // Puts a made block on the lines, wrapping as needed. True when the page
    // cannot take it: the block is then gone and nothing placed before moved.
    virtual bool PlaceBlock(std::unique_ptr<COneBlock> block);
    // Cuts the text (up to its NUL) into blocks and places them. On -1 or -2
    // *rest (when given) is the byte offset of the block that failed.
    virtual std::int32_t AddText(const char* text, std::size_t* rest);
    virtual std::int32_t AddTextAll(const char* text) { return AddText(text, nullptr); }
    // One block of text with a ruby reading; text beginning with LF is a new
    // line instead.
    virtual std::int32_t AddBlock(const std::string& text, const std::string& ruby);
    virtual void NewLine(bool onlyIfNotEmpty);
    // Shows the object right after the end of the text (null: none).
    virtual void SetTailObject(std::shared_ptr<IDisplayObject> object);
    // Empties the layer; with effects the old lines keep drawing until they
    // have run.
    virtual void Clear(const TweenList& tweens);
    virtual void ClearNow() { Clear(TweenList()); }
    // Starts the show effects on the characters not shown yet (all of them
    // when continuing is false).
    virtual void ShowText(const TweenList& tweens, bool continuing);
    virtual void FinishTweens();
    virtual void FinishTweensAndInvalidate();
    virtual bool AreShowTweensDone() const;
    virtual bool AreClearTweensDone() const;
    virtual std::unique_ptr<COneLine> CreateLine();
    virtual std::unique_ptr<COneBlock> CreateBlock(const std::string& text, const std::string& ruby);
    virtual std::unique_ptr<COneChar> CreateChar(std::uint32_t code, bool isRuby);
    virtual void LayoutLines();
    // The order lists of one effect run (see ShowText).
    virtual void CollectChars(std::int32_t fromIndex, std::deque<std::int32_t>& positions,
                              std::deque<float>& rubyPositions, std::deque<std::int32_t>& blockPositions);

    // One tween on a character or block; 0 for a kind that animates nothing.
    static std::int32_t RegisterTextTween(IDisplayObject* target, std::int32_t kind, float diff, std::int32_t ease,
                                          std::int32_t time, std::int32_t delay, std::int32_t loops, bool out);
    // The default kinsoku sets of an encoding.
    static const CharSet& DefaultNoBreakBefore(std::int32_t encoding);
    static const CharSet& DefaultNoBreakAfter(std::int32_t encoding);
    // Longest block text; a longer run is cut at a character boundary.
    static constexpr std::size_t kMaxBlockBytes = 1023;

    const std::shared_ptr<CFontRenderer>& GetFontRenderer() const { return fontRenderer; }
    const std::shared_ptr<IGraphicsRenderer>& GetGraphicsRenderer() const { return graphicsRenderer; }
    std::int32_t GetCharCounter() const { return charCounter; }

    std::shared_ptr<CFontRenderer> fontRenderer;
    std::shared_ptr<IGraphicsRenderer> graphicsRenderer;
    CProperty property;
    std::int32_t encoding = 0;
    CharSet noBreakBefore;
    CharSet noBreakAfter;
    IndentPairs indentPairs;
    std::int32_t indentLimit = 0;
    bool indentNesting = false;
    CharSet joinSet;
    bool layoutDone = false;
    bool noKinsokuNext = false;
    bool pullingDown = false;
    std::deque<std::string> openClosers;
    std::deque<float> indentPositions;
    std::int32_t currentLine = 0;
    float currentLineTop = 0;
    std::int32_t charCounter = 0;
    std::int32_t shownCount = 0;
    std::vector<std::unique_ptr<COneLine>> lines;
    std::vector<std::unique_ptr<COneLine>> clearingLines;
    std::unordered_set<std::int32_t> showTweenIds;
    std::unordered_set<std::int32_t> clearTweenIds;

protected:
    // For Clone: no renderers, no line.
    CTextLayer() = default;
    // Copies every member of other into this layer, the lines deeply, with
    // no tween ids.
    void CopyTextLayerFrom(const CTextLayer& other);
    // The length of the character at p: its lead byte and the following bytes
    // that are there before the NUL.
    std::size_t CharLength(const char* p) const;

private:
    bool PlaceBlockOnLines(std::unique_ptr<COneBlock> block);
    bool WrapAndPlace(std::unique_ptr<COneBlock> block);
    void StartLine();
    void AddIndentSpacer(COneLine& line, float width);
    void RunTweens(const TweenList& tweens, std::int32_t fromIndex, std::unordered_set<std::int32_t>& ids);
};

}  // namespace quenlow
