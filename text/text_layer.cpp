/*
 * Turns encoded text into drawn glyphs in three levels: the layer holds lines, each line holds
 * blocks, and each block holds body and ruby characters. AddText splits input into blocks: ASCII
 * letter runs, or runs of join-set characters, are grouped so they wrap whole. AddBlock builds
 * each block, and PlaceBlockOnLines fits it on the current line; it wraps, hangs or pulls blocks
 * down by the no-break-before and no-break-after sets, and keeps indents opened by indent pairs.
 * Layout is deferred behind layoutDone and runs before bounds, update or draw. ShowText and Clear
 * start per-character or per-block tweens whose delays come from character order, optionally
 * shuffled.
 */
#include "text/text_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/babel.h"
#include "foundation/strings.h"
#include "foundation/text_mode.h"
#include "graphics/tween.h"
#include "graphics/tween_registry.h"

namespace quenlow {

namespace {

using COneLine = CTextLayer::COneLine;
using COneBlock = CTextLayer::COneBlock;
using COneChar = CTextLayer::COneChar;

// Each literal is one character; it is converted only when the mode is not UTF-8, so the set's
// strings compare byte for byte with blocks cut in that encoding.
CTextLayer::CharSet MakeSet(std::initializer_list<const char*> utf8, int mode) {
    CTextLayer::CharSet set;
    for (const char* c : utf8) set.insert(mode == TEXT_MODE_UTF8 ? std::string(c) : babel::Utf8ToMode(c, mode));
    return set;
}

// Punctuation that may not begin a line; together with the Japanese list it forms the default
// no-break-before set.
const std::initializer_list<const char*> kAsciiBefore = {"!", "?", "%", ")", "]", "}", ",", ".", ":", ";"};
const std::initializer_list<const char*> kJapaneseBefore = {"、", "。", "，", "．", "・", "：", "；", "！",
                                                            "？", "」", "』", "）", "｝", "〕", "］", "】"};
// Opening brackets, which may not end a line; together with the Japanese list they form the
// default no-break-after set.
const std::initializer_list<const char*> kAsciiAfter = {"(", "[", "{"};
const std::initializer_list<const char*> kJapaneseAfter = {"「", "『", "（", "｛", "〔", "［", "【"};

// Merges the ASCII list with its Japanese counterpart, both converted to the given mode.
CTextLayer::CharSet DefaultSet(bool before, int mode) {
    CTextLayer::CharSet set = MakeSet(before ? kAsciiBefore : kAsciiAfter, mode);
    CTextLayer::CharSet japanese = MakeSet(before ? kJapaneseBefore : kJapaneseAfter, mode);
    set.insert(japanese.begin(), japanese.end());
    return set;
}

// Index into the three-entry default-set tables: EUC is 1, UTF-8 is 2, and any other encoding
// shares entry 0.
int ModeIndex(std::int32_t encoding) { return encoding == TEXT_MODE_EUC ? 1 : encoding == TEXT_MODE_UTF8 ? 2 : 0; }

// The height of a row of text in the property's sizes and style.
float LineHeight(const CTextProperty& p) {
    // Shadow adds 2 and outline adds 4. Example: rubysize 10, spacetop 0, spacemiddle 2, size 24,
    // spacebottom 4 and shadow give 10+0+2+24+4+2 = 42.
    return static_cast<float>(p.rubysize) + p.spacetop + p.spacemiddle + static_cast<float>(p.size) + p.spacebottom +
           ((p.style & CTextProperty::STYLE_SHADOW) ? 2.0f : 0.0f) + ((p.style & CTextProperty::STYLE_OUTLINE) ? 4.0f : 0.0f);
}

// Only A-Z and a-z count, so digits and punctuation always end a word block.
bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The C library's generator, as Lua's math.random draws from it: a script
// that seeds it gets the same orders again.
template <class T>
std::deque<T> Shuffled(const std::deque<T>& list) {
    // Each element from the second on is swapped with a random earlier-or-same slot, drawn with
    // rand() % (i + 1); lists of zero or one element come back unchanged.
    std::deque<T> copy = list;
    for (std::size_t i = 1; i < copy.size(); ++i) {
        const std::size_t j = static_cast<std::size_t>(std::rand()) % (i + 1);
        std::swap(copy[i], copy[j]);
    }
    return copy;
}

}  // namespace

// ---- characters ---------------------------------------------------------------------------

COneChar::COneChar(CTextLayer& layer, std::uint32_t code, bool isRuby) {
    // Rest values come from the layer's current property, so a character keeps the style that was
    // in force when it was added. The index is taken from the layer's counter before the
    // increment.
    const CTextProperty& p = layer.property;
    index = layer.charCounter;
    restAlpha = p.alpha;
    restScaleX = p.xscale;
    restScaleY = p.yscale;
    restRotate = p.rotate;
    if (layer.fontRenderer && layer.graphicsRenderer) {
        CFontRenderer::CClippedSurface glyphImage =
            layer.fontRenderer->RenderGlyph(code, p.color, p.shadowcolor, p.outlinecolor);
        // A glyph with no pixels gets no layer, so it draws nothing, adds nothing to bounds and
        // gets no tween, but it still takes an index.
        if (!glyphImage.IsEmpty()) glyph = layer.graphicsRenderer->CreateLayer();
        if (glyph) {
            glyph->SetSurface(glyphImage.surface);
            glyph->SetClip(glyphImage.rect);
            glyph->SetBlendMode(p.layermode);
            // Anchoring at the glyph's centre makes scale and rotate tweens turn each character
            // about its middle.
            SetAnchorX(glyph->GetWidth() * 0.5f);
            SetAnchorY(glyph->GetHeight() * 0.5f);
            // The advance includes kerning, which is why block width later subtracts one trailing
            // kerning. It is set only when a glyph layer exists; otherwise it keeps its initial
            // value.
            advance = glyph->GetWidth() + (isRuby ? p.rubykerning : p.kerning);
        }
    }
    // The counter is incremented whether or not a glyph was made, so indexes count every
    // character, ruby included.
    ++layer.charCounter;
}

// The glyph is replaced by the other glyph's Clone(true) result rather than sharing the same
// pointer.
void COneChar::CopyCharFrom(const COneChar& other) {
    CopyFrom(other);
    index = other.index;
    x = other.x;
    y = other.y;
    if (other.glyph) glyph = std::dynamic_pointer_cast<ILayer>(other.glyph->Clone(true));
    advance = other.advance;
    restAlpha = other.restAlpha;
    restScaleX = other.restScaleX;
    restScaleY = other.restScaleY;
    restRotate = other.restRotate;
}

std::unique_ptr<COneChar> COneChar::CloneChar() const {
    std::unique_ptr<COneChar> copy(new COneChar());
    copy->CopyCharFrom(*this);
    return copy;
}

// Clone(false) gives a blank character with no glyph; Clone(true) gives a full copy.
std::shared_ptr<IDisplayObject> COneChar::Clone(bool copy) {
    if (!copy) return std::shared_ptr<IDisplayObject>(new COneChar());
    return std::shared_ptr<IDisplayObject>(CloneChar().release());
}

// Pushes the laid-out position and rest values into the display state. Tweens registered later
// read these as their base values.
void COneChar::ApplyState() {
    SetLeft(x);
    SetTop(y);
    SetAlpha(restAlpha);
    SetScaleX(restScaleX);
    SetScaleY(restScaleY);
    SetRotate(restRotate);
}

// A character without a glyph adds nothing. The glyph receives false so it applies its own
// transform on top.
void COneChar::GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) {
    if (!glyph) return;
    CMatrix2D m = matrix;
    if (!matrixIsFinal) ApplyTransform(m);
    glyph->GetBounds(rect, m, false);
}

void COneChar::GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) {
    if (!glyph) return;
    CMatrix2D m = matrix;
    if (!matrixIsFinal) ApplyTransform(m);
    glyph->GetBoundsPolygon(polygons, m, false);
}

void COneChar::OnUpdate(CMatrix2D& world, float alpha, std::uint32_t) {
    if (glyph) glyph->Update(world, alpha);
}

void COneChar::OnDraw(CMatrix2D& world, float alpha, std::uint32_t) {
    if (glyph) glyph->Draw(world, alpha);
}

// ---- blocks -------------------------------------------------------------------------------

COneBlock::COneBlock(CTextLayer& layer, const std::string& text, const std::string& ruby) : text(text), ruby(ruby) {
    // The entire* values are the block's own alpha, scale and rotate targets for whole-block
    // effects.
    const CTextProperty& p = layer.property;
    entireAlpha = p.entirealpha;
    entireScaleX = p.entirexscale;
    entireScaleY = p.entireyscale;
    entireRotate = p.entirerotate;
    style = p.style;

    // Kinsoku and indent flags apply only when the text is exactly one character, that is when its
    // first character's length equals the whole string.
    if (!text.empty() && layer.CharLength(text.c_str()) == text.size()) {
        // Right after a forced new line noKinsokuNext is set, so that line's first block is never
        // flagged and cannot hang onto or pull from the line above.
        if (!layer.noKinsokuNext) {
            if (layer.noBreakBefore.count(text)) flags |= FLAG_NO_BREAK_BEFORE;
            if (layer.noBreakAfter.count(text)) flags |= FLAG_NO_BREAK_AFTER;
        }
        // Opening is tested first, so a character that is both an opener and the innermost
        // expected closer counts as an opener.
        if (layer.indentPairs.count(text))
            flags |= FLAG_OPENS_INDENT;
        else if (!layer.openClosers.empty() && text == layer.openClosers.back())
            flags |= FLAG_CLOSES_INDENT;
    }
    // The flag affects only the one block made after a new line.
    layer.noKinsokuNext = false;

    const bool shadow = (style & CTextProperty::STYLE_SHADOW) != 0;
    const bool outline = (style & CTextProperty::STYLE_OUTLINE) != 0;
    // One row of characters in a face and size; false when no face opens.
    auto makeRow = [&](const std::string& row, const std::string& face, std::uint8_t size, bool isRuby,
                       std::vector<std::unique_ptr<COneChar>>& out, float& sum) {
        // A zero size or an empty row makes no characters; spacer blocks, whose text is empty,
        // therefore have no characters.
        if (size == 0 || row.empty()) return;
        CFontRenderer* renderer = layer.fontRenderer.get();
        if (renderer) {
            // The block style's four bits from bit 3 up are compared with the renderer's low four
            // style bits. The face is reselected only when face, size or these bits differ; a true
            // result from SelectFace ends the row with no characters.
            const std::uint8_t wanted = static_cast<std::uint8_t>((style >> 3) & 15);
            const std::uint8_t have = renderer->style & 15;
            if (renderer->GetFaceName() != face || renderer->size != size || have != wanted) {
                if (renderer->SelectFace(face, size, (style & CTextProperty::STYLE_BOLD) != 0,
                                         (style & CTextProperty::STYLE_ITALIC) != 0,
                                         (style & CTextProperty::STYLE_UNDERLINE) != 0,
                                         (style & CTextProperty::STYLE_STRIKEOUT) != 0))
                    return;
            }
            // Shadow and outline bits are rewritten on every row, including rows that kept the
            // face, so a previous block's settings never leak into this one.
            renderer->style = static_cast<std::uint8_t>(
                (renderer->style & ~(CFontRenderer::STYLE_SHADOW | CFontRenderer::STYLE_OUTLINE)) |
                (shadow ? CFontRenderer::STYLE_SHADOW : 0) | (outline ? CFontRenderer::STYLE_OUTLINE : 0));
        }
        const char* s = row.c_str();
        std::size_t at = 0;
        while (at < row.size()) {
            // Without a renderer each character still gets a char with code 0, so counts and
            // indexes stay the same.
            const std::uint32_t code = renderer ? static_cast<std::uint32_t>(renderer->GetCharCode(s + at)) : 0;
            // Steps by the encoding's character length, so multibyte characters become one char
            // each.
            at += layer.CharLength(s + at);
            std::unique_ptr<COneChar> c = layer.CreateChar(code, isRuby);
            sum += c->GetAdvance();
            out.push_back(std::move(c));
        }
    };
    float textSum = 0, rubySum = 0;
    makeRow(text, p.face, p.size, false, chars, textSum);
    makeRow(ruby, p.rubyface, p.rubysize, true, rubyChars, rubySum);

    // The visible width drops the last character's trailing kerning.
    const float textWidth = chars.empty() ? 0 : textSum - p.kerning;
    const float rubyWidth = rubyChars.empty() ? 0 : rubySum - p.rubykerning;
    // The narrower row is spread evenly over the wider one. Example: 3 body chars of advance 20
    // with kerning 2 give textWidth 58; 2 ruby chars of advance 10 give rubyWidth 20, gap
    // (58-20)/3 ≈ 12.67, and ruby x values ≈ 12.67 and 35.33.
    if (rubyWidth <= textWidth) {
        // Block width keeps the trailing kerning (60 in that example), so consecutive blocks stay
        // spaced like one row.
        width = textSum;
        float cx = 0;
        for (auto& c : chars) {
            c->x = cx;
            cx += c->GetAdvance();
        }
        // Equal widths use no gap; with no ruby the gap is computed but never used.
        const float gap = rubyWidth == textWidth ? 0 : (textWidth - rubyWidth) / static_cast<float>(rubyChars.size() + 1);
        float rx = gap;
        for (auto& c : rubyChars) {
            c->x = rx;
            rx += c->GetAdvance() + gap;
        }
    } else {
        width = rubySum;
        float rx = 0;
        for (auto& c : rubyChars) {
            c->x = rx;
            rx += c->GetAdvance();
        }
        // When the body row is empty, the whole ruby width becomes one gap with no chars to place.
        const float gap = (rubyWidth - textWidth) / static_cast<float>(chars.size() + 1);
        float cx = gap;
        for (auto& c : chars) {
            c->x = cx;
            cx += c->GetAdvance() + gap;
        }
    }
    height = LineHeight(p);
    // The body row sits below the ruby row and both spacings, plus half the extra that shadow (2)
    // and outline (4) add to LineHeight, so the effect fits on both sides.
    const float bodyY = static_cast<float>(p.rubysize) + p.spacetop + p.spacemiddle + (shadow ? 1.0f : 0.0f) +
                        (outline ? 2.0f : 0.0f);
    for (auto& c : chars) c->y = bodyY;
    // Ruby sits at the top spacing only, above the body row.
    for (auto& c : rubyChars) c->y = p.spacetop;
}

// Characters and the tail are cloned one by one, so the copy owns its own objects.
std::unique_ptr<COneBlock> COneBlock::CloneBlock() const {
    std::unique_ptr<COneBlock> copy(new COneBlock());
    copy->CopyFrom(*this);
    copy->width = width;
    copy->height = height;
    copy->x = x;
    copy->y = y;
    copy->flags = flags;
    copy->text = text;
    copy->ruby = ruby;
    for (const auto& c : chars) copy->chars.push_back(c->CloneChar());
    for (const auto& c : rubyChars) copy->rubyChars.push_back(c->CloneChar());
    copy->entireAlpha = entireAlpha;
    copy->entireScaleX = entireScaleX;
    copy->entireScaleY = entireScaleY;
    copy->entireRotate = entireRotate;
    copy->style = style;
    if (tail) copy->tail = tail->Clone(true);
    return copy;
}

std::shared_ptr<IDisplayObject> COneBlock::Clone(bool copy) {
    if (!copy) return std::shared_ptr<IDisplayObject>(new COneBlock());
    return std::shared_ptr<IDisplayObject>(CloneBlock().release());
}

// The values are written straight to the members, so DIRTY_MATRIX is added by hand for the matrix
// to be rebuilt; characters are then reset the same way.
void COneBlock::ApplyState() {
    left_ = x;
    top_ = y;
    alpha_ = entireAlpha;
    scaleX_ = entireScaleX;
    scaleY_ = entireScaleY;
    rotate_ = entireRotate;
    AddDirtyFlags(DIRTY_MATRIX);
    for (auto& c : chars) c->ApplyState();
    for (auto& c : rubyChars) c->ApplyState();
}

namespace {

// A character's start delay: the effect's delay times the character's place,
// held to what a tween's delay can be (a save or a tag may give any delay).
std::int32_t DelayAt(std::int32_t delay, double position) {
    // The negated comparisons send NaN to the minimum as well as values out of range. Example:
    // delay 50 at position 3 gives 150; a ruby position of 1.5 gives 75.
    const double value = std::round(static_cast<double>(delay) * position);
    if (!(value > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    if (!(value < 2147483647.0)) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

}  // namespace

// The order deques are shared across all blocks and lines of one tween, and each consumer pops
// from the front. Per-character mode takes one position per body or ruby char; entire mode takes
// one per block.
void COneBlock::StartCharTweens(const CTweenInfo& t, std::deque<std::int32_t>& order, std::deque<float>& rubyOrder,
                                std::unordered_set<std::int32_t>& ids) {
    if (!t.entire) {
        for (auto& c : chars) {
            // A position is consumed even for a glyphless character, so the characters after it
            // keep their places in the order.
            const std::int32_t position = order.empty() ? 0 : order.front();
            if (c->glyph) {
                const std::int32_t id = RegisterTextTween(c.get(), t.kind, t.diff, t.ease, t.time,
                                                          DelayAt(t.delay, position), t.loops, t.out);
                if (id) ids.insert(id);
            }
            if (!order.empty()) order.pop_front();
        }
        for (auto& c : rubyChars) {
            const float position = rubyOrder.empty() ? 0.0f : rubyOrder.front();
            if (c->glyph) {
                const std::int32_t delay = DelayAt(t.delay, position);
                const std::int32_t id =
                    RegisterTextTween(c.get(), t.kind, t.diff, t.ease, t.time, delay, t.loops, t.out);
                if (id) ids.insert(id);
            }
            if (!rubyOrder.empty()) rubyOrder.pop_front();
        }
        return;
    }
    const std::int32_t position = order.empty() ? 0 : order.front();
    // Entire mode tweens the block itself, moving all of its characters together about the block's
    // anchor.
    const std::int32_t id = RegisterTextTween(this, t.kind, t.diff, t.ease, t.time, DelayAt(t.delay, position), t.loops, t.out);
    // A zero id means no tween was registered, so it is not kept.
    if (id) ids.insert(id);
    if (!order.empty()) order.pop_front();
}

// Placed to the block's right at its top, or below it at its left edge.
void COneBlock::SetTailObject(std::shared_ptr<IDisplayObject> object, bool below) {
    tail = std::move(object);
    if (!tail) return;
    tail->SetLeft(below ? 0.0f : width);
    tail->SetTop(below ? height : 0.0f);
}

// A spacer has no characters and reports 0, which passes a fromIndex check only when fromIndex is
// 0.
std::int32_t COneBlock::FirstCharIndex() const { return chars.empty() ? 0 : chars.front()->index; }

// Ruby chars are created after body chars, so the last ruby char holds the highest index. A block
// with ruby but no body reports 0.
std::int32_t COneBlock::LastCharIndex() const {
    if (chars.empty()) return 0;
    return rubyChars.empty() ? chars.back()->index : rubyChars.back()->index;
}

// The block's own area is added with the final matrix, then each character applies its own
// transform on top.
void COneBlock::GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) {
    CMatrix2D m = matrix;
    if (!matrixIsFinal) ApplyTransform(m);
    CDisplayObject::GetBounds(rect, m, true);
    for (auto& c : chars) c->GetBounds(rect, m, false);
    for (auto& c : rubyChars) c->GetBounds(rect, m, false);
}

void COneBlock::GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) {
    CMatrix2D m = matrix;
    if (!matrixIsFinal) ApplyTransform(m);
    CDisplayObject::GetBoundsPolygon(polygons, m, true);
    for (auto& c : chars) c->GetBoundsPolygon(polygons, m, false);
    for (auto& c : rubyChars) c->GetBoundsPolygon(polygons, m, false);
}

// Ruby is updated and drawn before the body, so the body lies on top where they overlap; the tail
// comes last.
void COneBlock::OnUpdate(CMatrix2D& world, float alpha, std::uint32_t) {
    for (auto& c : rubyChars) c->Update(world, alpha);
    for (auto& c : chars) c->Update(world, alpha);
    if (tail) tail->Update(world, alpha);
}

void COneBlock::OnDraw(CMatrix2D& world, float alpha, std::uint32_t) {
    for (auto& c : rubyChars) c->Draw(world, alpha);
    for (auto& c : chars) c->Draw(world, alpha);
    if (tail) tail->Draw(world, alpha);
}

// ---- lines --------------------------------------------------------------------------------

std::unique_ptr<COneLine> COneLine::CloneLine() const {
    // Blocks and the tail are cloned, so the copy can be laid out and tweened on its own.
    auto copy = std::make_unique<COneLine>();
    copy->CopyFrom(*this);
    copy->width = width;
    copy->height = height;
    copy->charCount = charCount;
    for (const auto& b : blocks) copy->blocks.push_back(b->CloneBlock());
    if (tail) copy->tail = tail->Clone(true);
    return copy;
}

std::shared_ptr<IDisplayObject> COneLine::Clone(bool copy) {
    if (!copy) return std::make_shared<COneLine>();
    return std::shared_ptr<IDisplayObject>(CloneLine().release());
}

// Spacers are not counted, so the wrap and pull-down rules never strip a line down to only its
// indent spacer.
std::size_t COneLine::TextBlockCount() const {
    std::size_t n = 0;
    for (const auto& b : blocks)
        if (!b->IsSpacer()) ++n;
    return n;
}

// The running totals mean a line's size never needs a rescan on add. charCount counts body
// characters only, which is what the indent limit is checked against.
void COneLine::AddBlock(std::unique_ptr<COneBlock> block) {
    width += block->width;
    height = std::max(height, block->height);
    charCount += static_cast<std::int32_t>(block->chars.size());
    blocks.push_back(std::move(block));
}

// Height must be rescanned because the popped block may have been the tallest; a line left empty
// gets height 0. Returns null when there is nothing to pop.
std::unique_ptr<COneBlock> COneLine::PopBlock() {
    if (blocks.empty()) return nullptr;
    std::unique_ptr<COneBlock> block = std::move(blocks.back());
    blocks.pop_back();
    width -= block->width;
    charCount -= static_cast<std::int32_t>(block->chars.size());
    height = 0;
    for (const auto& b : blocks) height = std::max(height, b->height);
    return block;
}

// Left, centre and right shift the whole row; equalize spreads the spare width between blocks.
// Example: page width 400, line width 340, 4 blocks gives gap 20; centre gives start 30.
void COneLine::Align(const CProperty& p) {
    std::int32_t a = p.align;
    // With fewer than two blocks there is no gap to spread, and the divisor would be zero.
    if (a == CTextProperty::ALIGN_EQUALIZE && blocks.size() < 2) a = CTextProperty::ALIGN_LEFT;
    float start = 0, gap = 0;
    bool place = true;
    switch (a) {
    case CTextProperty::ALIGN_LEFT: break;
    case CTextProperty::ALIGN_CENTER: start = (p.width - width) * 0.5f; break;
    case CTextProperty::ALIGN_RIGHT: start = p.width - width; break;
    case CTextProperty::ALIGN_EQUALIZE: gap = (p.width - width) / static_cast<float>(blocks.size() - 1); break;
    // Unknown align values leave block x values as they were.
    default: place = false; break;
    }
    if (place) {
        float bx = start;
        for (auto& b : blocks) {
            b->x = bx;
            bx += b->width + gap;
        }
    }
    // An empty line still takes a full default row, so blank lines advance the page.
    if (height == 0) height = LineHeight(p);
    // Blocks are bottom-aligned: taller blocks, for example ones with ruby, reach up while the
    // baselines stay level.
    for (auto& b : blocks) b->y = height - b->height;
    if (p.vertical) SetRotate(90.0f);
}

// The line's anchor lands on the text area's top-left corner, so line-level rotation, such as the
// vertical 90 degrees, turns every line about one point.
void COneLine::SetPosition(const CProperty& p) {
    SetAnchorX(p.left - GetLeft());
    SetAnchorY(p.top - GetTop());
    for (auto& b : blocks) {
        // Each block's anchor is the shared entire anchor, given in text-area coordinates and made
        // relative to the block, so whole-block effects pivot about one common point.
        b->SetAnchorX(p.entireanchorx - b->x);
        b->SetAnchorY(p.entireanchory - (GetTop() - p.top) - b->y);
        b->ApplyState();
    }
}

// Only blocks whose first index reaches fromIndex are tweened, so a continuing show animates only
// blocks added since the last show.
void COneLine::StartCharTweens(std::int32_t fromIndex, const CTweenInfo& t, std::deque<std::int32_t>& order,
                               std::deque<float>& rubyOrder, std::unordered_set<std::int32_t>& ids) {
    for (auto& b : blocks)
        if (b->FirstCharIndex() >= fromIndex) b->StartCharTweens(t, order, rubyOrder, ids);
}

// A line tail is used only for an empty line, so it sits at the line's origin.
void COneLine::SetTailObject(std::shared_ptr<IDisplayObject> object) {
    tail = std::move(object);
    if (!tail) return;
    tail->SetLeft(0);
    tail->SetTop(0);
}

void COneLine::GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) {
    CMatrix2D m = matrix;
    if (!matrixIsFinal) ApplyTransform(m);
    for (auto& b : blocks) b->GetBounds(rect, m, false);
}

void COneLine::GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) {
    CMatrix2D m = matrix;
    if (!matrixIsFinal) ApplyTransform(m);
    for (auto& b : blocks) b->GetBoundsPolygon(polygons, m, false);
}

void COneLine::OnUpdate(CMatrix2D& world, float alpha, std::uint32_t) {
    for (auto& b : blocks) b->Update(world, alpha);
    if (tail) tail->Update(world, alpha);
}

void COneLine::OnDraw(CMatrix2D& world, float alpha, std::uint32_t) {
    for (auto& b : blocks) b->Draw(world, alpha);
    if (tail) tail->Draw(world, alpha);
}

// ---- the layer ----------------------------------------------------------------------------

CTextLayer::CTextLayer(std::shared_ptr<CFontRenderer> fontRenderer_, std::shared_ptr<IGraphicsRenderer> graphics)
    : fontRenderer(std::move(fontRenderer_)), graphicsRenderer(std::move(graphics)) {
    // The property's faces are already the default face in the process's
    // encoding.
    encoding = GetTextEncodingMode();
    // One line always exists, with currentLine pointing at it; placement and wrapping index lines
    // by currentLine without checking for an empty list.
    lines.push_back(CreateLine());
    ResetKinsoku();
}

CTextLayer::~CTextLayer() {
    // Tween setters hold raw pointers to characters and blocks, so all show tweens and any clear
    // tweens still found are finished before those objects go.
    FinishTweens();
    for (std::int32_t id : clearTweenIds)
        if (FindTween(id)) FinishTween(id);
    clearTweenIds.clear();
}

// Lines and clearing lines are cloned one by one, so the copy owns its own objects.
void CTextLayer::CopyTextLayerFrom(const CTextLayer& other) {
    CopyFrom(other);
    fontRenderer = other.fontRenderer;
    graphicsRenderer = other.graphicsRenderer;
    property = other.property;
    encoding = other.encoding;
    noBreakBefore = other.noBreakBefore;
    noBreakAfter = other.noBreakAfter;
    indentPairs = other.indentPairs;
    indentLimit = other.indentLimit;
    indentNesting = other.indentNesting;
    joinSet = other.joinSet;
    layoutDone = other.layoutDone;
    noKinsokuNext = other.noKinsokuNext;
    pullingDown = other.pullingDown;
    openClosers = other.openClosers;
    indentPositions = other.indentPositions;
    currentLine = other.currentLine;
    currentLineTop = other.currentLineTop;
    charCounter = other.charCounter;
    shownCount = other.shownCount;
    lines.clear();
    for (const auto& line : other.lines) lines.push_back(line->CloneLine());
    clearingLines.clear();
    for (const auto& line : other.clearingLines) clearingLines.push_back(line->CloneLine());
    // The copy starts with no tween ids: the running tweens target the source's objects, not the
    // clones.
    showTweenIds.clear();
    clearTweenIds.clear();
}

// Clone(false) returns a fresh default layer; only Clone(true) copies text and state.
std::shared_ptr<IDisplayObject> CTextLayer::Clone(bool copy) {
    std::shared_ptr<CTextLayer> layer(new CTextLayer());
    if (copy) layer->CopyTextLayerFrom(*this);
    return layer;
}

// A non-lead byte counts as 1. For a lead byte the following bytes are counted but stop at a NUL,
// so a cut-off character at the end never reads past the terminator. Example: a UTF-8 lead with 2
// following bytes gives 3.
std::size_t CTextLayer::CharLength(const char* p) const {
    int following = 0;
    if (!IsLeadByte(static_cast<unsigned char>(*p), &following, encoding)) return 1;
    std::size_t n = 1;
    while (following-- > 0 && p[n] != '\0') ++n;
    return n;
}

const CTextLayer::CharSet& CTextLayer::DefaultNoBreakBefore(std::int32_t encoding) {
    // Built once per process on the first call and shared by every layer.
    static const CharSet sets[3] = {DefaultSet(true, 0), DefaultSet(true, 1), DefaultSet(true, 2)};
    return sets[ModeIndex(encoding)];
}

const CTextLayer::CharSet& CTextLayer::DefaultNoBreakAfter(std::int32_t encoding) {
    static const CharSet sets[3] = {DefaultSet(false, 0), DefaultSet(false, 1), DefaultSet(false, 2)};
    return sets[ModeIndex(encoding)];
}

void CTextLayer::SetEncoding(std::int32_t mode) {
    encoding = mode;
    // The renderer gets the same mode, so the character codes it decodes match the lengths
    // CharLength cuts.
    if (fontRenderer) fontRenderer->SetEncoding(mode);
    ResetKinsoku();
}

void CTextLayer::SetKinsoku(const CharSet& before, const CharSet& after) {
    // An empty set selects the current encoding's default, so neither set can be made empty
    // through this call.
    noBreakBefore = before.empty() ? DefaultNoBreakBefore(encoding) : before;
    noBreakAfter = after.empty() ? DefaultNoBreakAfter(encoding) : after;
}

void CTextLayer::SetIndentPairs(const IndentPairs& pairs, std::int32_t limit, bool nesting) {
    indentPairs = pairs;
    // A limit of 0 means no limit; otherwise an indent opens only while the line holds at most
    // that many body characters.
    indentLimit = limit;
    indentNesting = nesting;
}

void CTextLayer::SetJoinChars(const CharSet& set) { joinSet = set; }

float CTextLayer::GetTextWidth() const {
    float m = 0;
    // The widest line up to the current one.
    for (std::int32_t i = 0; i <= currentLine && i < static_cast<std::int32_t>(lines.size()); ++i)
        m = std::max(m, lines[i]->width);
    return m;
}

float CTextLayer::GetTextHeight() const {
    // With an invalid current line only the tops of finished lines count.
    if (currentLine < 0 || currentLine >= static_cast<std::int32_t>(lines.size())) return currentLineTop;
    return currentLineTop + lines[currentLine]->height;
}

std::unique_ptr<COneLine> CTextLayer::CreateLine() { return std::make_unique<COneLine>(); }

std::unique_ptr<COneBlock> CTextLayer::CreateBlock(const std::string& text, const std::string& ruby) {
    return std::unique_ptr<COneBlock>(new COneBlock(*this, text, ruby));
}

std::unique_ptr<COneChar> CTextLayer::CreateChar(std::uint32_t code, bool isRuby) {
    return std::make_unique<COneChar>(*this, code, isRuby);
}

// ---- text input ---------------------------------------------------------------------------

std::int32_t CTextLayer::AddText(const char* text, std::size_t* rest) {
    // With no join set, runs of ASCII letters up to kMaxBlockBytes become one block so a word
    // wraps whole; otherwise runs of join-set characters are joined under the same byte limit.
    // Every other character is its own block.
    if (!text) return charCounter;
    const std::size_t length = std::strlen(text);
    std::size_t at = 0;
    while (at < length) {
        const char* p = text + at;
        std::size_t n = CharLength(p);
        const auto first = static_cast<unsigned char>(*p);
        if (joinSet.empty()) {
            if (n == 1 && IsAsciiLetter(first)) {
                while (at + n < length && n < kMaxBlockBytes && IsAsciiLetter(static_cast<unsigned char>(p[n]))) ++n;
            }
        } else if (joinSet.count(std::string(p, n))) {
            for (;;) {
                if (at + n >= length) break;
                const std::size_t next = CharLength(p + n);
                if (n + next > kMaxBlockBytes || !joinSet.count(std::string(p + n, next))) break;
                n += next;
            }
        }
        const std::int32_t result = AddBlock(std::string(p, n), std::string());
        // On a refusal, rest receives the byte offset where the refused block starts, so the
        // caller can resend from there. Any other result means the block was placed.
        if (result == RESULT_TOO_WIDE || result == RESULT_PAGE_FULL) {
            if (rest) *rest = at;
            return result;
        }
        at += n;
    }
    return charCounter;
}

std::int32_t CTextLayer::AddBlock(const std::string& text, const std::string& ruby) {
    // A block that begins with a newline forces a new line even when the current one is empty, and
    // adds no characters.
    if (!text.empty() && text[0] == '\n') {
        NewLine(false);
        return charCounter;
    }
    // Making the block advances the counter; it is rolled back on refusal so the next attempt
    // reuses the same indexes.
    const std::int32_t before = charCounter;
    std::unique_ptr<COneBlock> block = CreateBlock(text, ruby);
    // A block wider than a whole line could never fit, so it is refused outright.
    if (block->width > property.width) {
        block.reset();
        charCounter = before;
        return RESULT_TOO_WIDE;
    }
    const std::int32_t blockFlags = block->flags;
    const std::string key = text;
    if (PlaceBlock(std::move(block))) {
        charCounter = before;
        return RESULT_PAGE_FULL;
    }
    // The indent is recorded only once the opener is placed, as the last line's width including
    // the opener. Example: three 24-wide characters ending in 「 give 72, so later lines start
    // under the character after it.
    if (blockFlags & FLAG_OPENS_INDENT) {
        const COneLine& last = *lines.back();
        if ((indentLimit == 0 || last.charCount <= indentLimit) && (openClosers.empty() || indentNesting)) {
            indentPositions.push_back(last.width);
            auto pair = indentPairs.find(key);
            openClosers.push_back(pair == indentPairs.end() ? std::string() : pair->second);
        }
    } else if (blockFlags & FLAG_CLOSES_INDENT) {
        // A closer drops the innermost expected closer and its indent position.
        if (!openClosers.empty()) openClosers.pop_back();
        if (!indentPositions.empty()) indentPositions.pop_back();
    }
    return charCounter;
}

void CTextLayer::AddIndentSpacer(COneLine& line, float spacerWidth) {
    // A spacer is an empty block made only for its width; it still gets a full LineHeight.
    std::unique_ptr<COneBlock> spacer = CreateBlock(std::string(), std::string());
    spacer->width = spacerWidth;
    line.AddBlock(std::move(spacer));
}

void CTextLayer::StartLine() {
    // The finished line is aligned before the next starts, because LayoutLines aligns only the
    // current line.
    COneLine& c = *lines[currentLine];
    c.Align(property);
    currentLineTop += c.height;
    ++currentLine;
    lines.push_back(CreateLine());
}

void CTextLayer::NewLine(bool onlyIfNotEmpty) {
    // With onlyIfNotEmpty, an empty line is kept as it is instead of adding a blank one.
    if (onlyIfNotEmpty && lines[currentLine]->blocks.empty()) return;
    layoutDone = false;
    // Marks the next block as starting a forced line, so kinsoku flags are skipped for it.
    noKinsokuNext = true;
    StartLine();
    // An open indent carries over, so the new line starts under the indent position.
    if (!indentPositions.empty()) AddIndentSpacer(*lines.back(), indentPositions.back());
}

// Returns true when the page is full and the block was not placed.
bool CTextLayer::PlaceBlock(std::unique_ptr<COneBlock> block) { return PlaceBlockOnLines(std::move(block)); }

bool CTextLayer::WrapAndPlace(std::unique_ptr<COneBlock> block) {
    COneLine& c = *lines[currentLine];
    // Blocks that may not end a line go down with the new block; the line
    // keeps at least one block of text (never only its indent spacer).
    std::deque<std::unique_ptr<COneBlock>> carry;
    // Example: a line ending in "（" when "あ" does not fit: "（" may not end a line, so it moves
    // down and starts the new line with "あ".
    while (c.blocks.size() >= 2 && (c.blocks.back()->flags & FLAG_NO_BREAK_AFTER) && c.TextBlockCount() >= 2)
        carry.push_front(c.PopBlock());

    // A new line that the page cannot take refuses the new block only: the
    // carried blocks go back where they were.
    const float newTop = currentLineTop + (c.height != 0 ? c.height : LineHeight(property));
    float tallest = block->height;
    float carryWidth = 0;
    for (const auto& b : carry) {
        tallest = std::max(tallest, b->height);
        carryWidth += b->width;
    }
    if (newTop + tallest > property.height) {
        while (!carry.empty()) {
            c.AddBlock(std::move(carry.front()));
            carry.pop_front();
        }
        return true;
    }

    StartLine();
    COneLine& fresh = *lines.back();
    if (!indentPositions.empty()) {
        const float p = indentPositions.back();
        // If the indent plus everything going down cannot fit, the indent and its closer are
        // dropped and the line starts at the left edge.
        if (p + carryWidth + block->width > property.width) {
            indentPositions.pop_back();
            if (!openClosers.empty()) openClosers.pop_back();
        } else {
            AddIndentSpacer(fresh, p);
        }
    }
    for (auto& b : carry) fresh.AddBlock(std::move(b));
    // Placement runs again on the new line, which can wrap once more if the blocks still do not
    // fit.
    return PlaceBlockOnLines(std::move(block));
}

bool CTextLayer::PlaceBlockOnLines(std::unique_ptr<COneBlock> block) {
    // Any placement changes geometry, so layout must run again.
    layoutDone = false;
    COneLine& c = *lines[currentLine];
    // The width check comes first: an overflow wraps, and only a block that fits is checked
    // against the page height.
    if (c.width + block->width > property.width) return WrapAndPlace(std::move(block));

    if (currentLineTop + block->height > property.height) return true;

    // A line holding only its indent spacer counts as empty for the no-break-before rule.
    const bool lineEmpty = c.blocks.empty() || (!indentPositions.empty() && c.blocks.size() == 1 &&
                                                c.blocks.front()->IsSpacer());
    // A character that may not begin a line would start this line, so it is hung on the previous
    // line or pulls blocks down with it.
    if (currentLine != 0 && (block->flags & FLAG_NO_BREAK_BEFORE) && lineEmpty) {
        COneLine& previous = *lines[currentLine - 1];
        // Hanging puts the character on the previous line even past the page width. It is skipped
        // for a blank previous line or one that already overhangs.
        if (property.hung && !pullingDown && previous.width != 0 && previous.width <= property.width) {
            previous.AddBlock(std::move(block));
            previous.Align(property);
            return false;
        }
        if (previous.TextBlockCount() >= 2) {
            // Pull the previous line's last block down (and, while the pulled
            // block may not begin a line either, or the block left at the
            // end of the previous line may not end one, the one before it:
            // "（あ" before "）" goes down whole).
            std::deque<std::unique_ptr<COneBlock>> pulled;
            // At least one block is pulled. The loop continues while the pulled front may not
            // begin a line, or the block left behind may not end one, and the previous line would
            // keep at least one text block.
            do {
                pulled.push_front(previous.PopBlock());
            } while (previous.TextBlockCount() >= 2 && ((pulled.front()->flags & FLAG_NO_BREAK_BEFORE) ||
                                                        (previous.blocks.back()->flags & FLAG_NO_BREAK_AFTER)));
            float w = c.width + block->width, tallest = block->height;
            for (const auto& b : pulled) {
                w += b->width;
                tallest = std::max(tallest, b->height);
            }
            if (currentLineTop + tallest > property.height) {
                // The page cannot take them: everything stays where it was.
                for (auto& b : pulled) previous.AddBlock(std::move(b));
                return true;
            }
            // Pulled blocks go down only if they and the new block all fit on this line; otherwise
            // they return to the previous line and the block is placed normally.
            if (w <= property.width) {
                pullingDown = true;
                for (auto& b : pulled) c.AddBlock(std::move(b));
                previous.Align(property);
                c.AddBlock(std::move(block));
                pullingDown = false;
                return false;
            }
            for (auto& b : pulled) previous.AddBlock(std::move(b));
        }
    }
    pullingDown = false;
    c.AddBlock(std::move(block));
    return false;
}

// Any tail on any line or block is removed first, so at most one is shown.
void CTextLayer::SetTailObject(std::shared_ptr<IDisplayObject> object) {
    for (auto& line : lines) {
        for (auto& b : line->blocks) b->SetTailObject(nullptr, false);
        line->SetTailObject(nullptr);
    }
    if (!object) return;
    COneLine& c = *lines[currentLine];
    if (c.blocks.empty()) {
        c.SetTailObject(std::move(object));
        return;
    }
    // When hung, only an already overhanging line counts as overflow. Otherwise the tail must fit
    // after the line; if not, it goes below the first block at the line's left.
    const bool overflow = property.hung ? c.width > property.width : c.width + object->GetWidth() > property.width;
    if (overflow)
        c.blocks.front()->SetTailObject(std::move(object), true);
    else
        c.blocks.back()->SetTailObject(std::move(object), false);
}

// ---- geometry -----------------------------------------------------------------------------

void CTextLayer::LayoutLines() {
    if (layoutDone) return;
    // Finished lines were aligned as they ended; only the current one may still need it.
    if (!lines[currentLine]->blocks.empty()) lines[currentLine]->Align(property);
    float y = 0, m = 0;
    for (auto& line : lines) {
        line->SetLeft(property.left);
        line->SetTop(property.top + y);
        y += line->height;
        m = std::max(m, line->width);
    }
    if (property.anchorcenter) {
        if (property.align == CTextProperty::ALIGN_LEFT)
            property.entireanchorx = m * 0.5f;
        else if (property.align == CTextProperty::ALIGN_RIGHT)
            property.entireanchorx = property.width - m * 0.5f;
        else
            property.entireanchorx = property.width * 0.5f;
        property.entireanchory = y * 0.5f;
    }
    // SetPosition applies each block's state, putting every character back to its rest values.
    for (auto& line : lines) line->SetPosition(property);
    layoutDone = true;
}

void CTextLayer::GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) {
    // Bounds depend on layout, so pending layout runs first.
    if (!layoutDone) LayoutLines();
    CMatrix2D m = matrix;
    if (!matrixIsFinal) ApplyTransform(m);
    for (auto& line : lines) line->GetBounds(rect, m, false);
}

void CTextLayer::GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) {
    if (!layoutDone) LayoutLines();
    CMatrix2D m = matrix;
    if (!matrixIsFinal) ApplyTransform(m);
    for (auto& line : lines) line->GetBoundsPolygon(polygons, m, false);
}

void CTextLayer::OnUpdate(CMatrix2D& world, float alpha, std::uint32_t) {
    if (!layoutDone) LayoutLines();
    // Clearing lines go first, so new text draws over text that is fading out.
    for (auto& line : clearingLines) line->Update(world, alpha);
    for (auto& line : lines) line->Update(world, alpha);
}

void CTextLayer::OnDraw(CMatrix2D& world, float alpha, std::uint32_t) {
    if (!layoutDone) LayoutLines();
    // Invisible text is still updated, so its tweens keep running; only drawing is skipped.
    if (!property.visible) return;
    for (auto& line : clearingLines) line->Draw(world, alpha);
    for (auto& line : lines) line->Draw(world, alpha);
}

// ---- effects ------------------------------------------------------------------------------

std::int32_t CTextLayer::RegisterTextTween(IDisplayObject* target, std::int32_t kind, float diff, std::int32_t ease,
                                           std::int32_t time, std::int32_t delay, std::int32_t loops, bool out) {
    // Kinds 0 to 5 tween left, top, alpha, scaleX, scaleY and rotate; any other kind, or a null
    // target, gives 0. Setters hold the raw target, so the tween must finish before the target is
    // freed.
    if (kind < 0 || kind > 5 || !target) return 0;
    float current = 0;
    std::function<void(float)> setter;
    switch (kind) {
    case 0: current = target->GetLeft(), setter = [target](float v) { target->SetLeft(v); }; break;
    case 1: current = target->GetTop(), setter = [target](float v) { target->SetTop(v); }; break;
    case 2: current = target->GetAlpha(), setter = [target](float v) { target->SetAlpha(v); }; break;
    case 3: current = target->GetScaleX(), setter = [target](float v) { target->SetScaleX(v); }; break;
    case 4: current = target->GetScaleY(), setter = [target](float v) { target->SetScaleY(v); }; break;
    default: current = target->GetRotate(), setter = [target](float v) { target->SetRotate(v); }; break;
    }
    float from = current, to = current + diff;
    // An in-tween starts at current + diff, is set there at once, and ends at the rest value.
    // Example: alpha 1 with diff -1 starts at 0 and fades in to 1.
    if (!out) {
        from = current + diff;
        to = current;
        setter(from);
    }
    auto tween = std::make_unique<TTween<float>>(std::move(setter), from, to, time, delay);
    tween->SetEasing(ease);
    tween->SetReversals(loops);
    return RegisterTween(std::move(tween));
}

void CTextLayer::CollectChars(std::int32_t fromIndex, std::deque<std::int32_t>& positions,
                              std::deque<float>& rubyPositions, std::deque<std::int32_t>& blockPositions) {
    // Body positions count 0, 1, 2 from fromIndex on. Ruby positions spread over their block's
    // body positions: 3 body and 2 ruby chars at p 4 give ruby 4 and 5.5. Block positions are each
    // block's count of earlier body characters.
    std::int32_t p = 0, before = 0;
    for (auto& line : lines) {
        for (auto& b : line->blocks) {
            blockPositions.push_back(before);
            before += static_cast<std::int32_t>(b->chars.size());
            if (b->FirstCharIndex() < fromIndex) continue;
            const auto n = static_cast<std::int32_t>(b->chars.size());
            const auto r = static_cast<std::int32_t>(b->rubyChars.size());
            for (std::int32_t i = 0; i < r; ++i)
                rubyPositions.push_back(static_cast<float>(p) +
                                        static_cast<float>(i) * static_cast<float>(n) / static_cast<float>(r));
            for (std::int32_t i = 0; i < n; ++i) positions.push_back(p++);
        }
    }
}

void CTextLayer::RunTweens(const TweenList& tweens, std::int32_t fromIndex, std::unordered_set<std::int32_t>& ids) {
    std::deque<std::int32_t> positions, blockPositions;
    std::deque<float> rubyPositions;
    CollectChars(fromIndex, positions, rubyPositions, blockPositions);
    // Shuffled once per call, so every randomDelay tween in the list uses the same random order.
    const std::deque<std::int32_t> shuffledPositions = Shuffled(positions);
    const std::deque<float> shuffledRuby = Shuffled(rubyPositions);
    const std::deque<std::int32_t> shuffledBlocks = Shuffled(blockPositions);
    for (const CTweenInfo& t : tweens) {
        std::deque<std::int32_t> order;
        std::deque<float> rubyOrder;
        if (t.randomDelay) {
            order = t.entire ? shuffledBlocks : shuffledPositions;
            rubyOrder = shuffledRuby;
        } else {
            order = t.entire ? blockPositions : positions;
            rubyOrder = rubyPositions;
        }
        // Each tween takes fresh copies of the orders, because StartCharTweens pops them as it
        // goes.
        for (auto& line : lines) line->StartCharTweens(fromIndex, t, order, rubyOrder, ids);
    }
}

void CTextLayer::ShowText(const TweenList& tweens, bool continuing) {
    if (!layoutDone) LayoutLines();
    // A continuing show starts from shownCount, so only characters added since the last show
    // animate.
    if (!continuing) shownCount = 0;
    RunTweens(tweens, shownCount, showTweenIds);
    shownCount = charCounter;
}

void CTextLayer::Clear(const TweenList& tweens) {
    // A layer with no characters on its first line has nothing to clear.
    if (charCounter == 0 && currentLine == 0) return;
    FinishTweens();
    // Old clear tweens are finished before their clearing lines are dropped, so no setter outlives
    // its target.
    for (std::int32_t id : clearTweenIds) FinishTween(id);
    clearingLines.clear();
    clearTweenIds.clear();
    if (!tweens.empty()) {
        if (!layoutDone) LayoutLines();
        RunTweens(tweens, 0, clearTweenIds);
        // Cleared lines keep drawing as clearingLines until the next Clear drops them; without
        // tweens they are simply discarded.
        clearingLines = std::move(lines);
    }
    // Needed after the move, which leaves the vector in an unspecified but valid state.
    lines.clear();
    layoutDone = false;
    charCounter = 0;
    shownCount = 0;
    currentLine = 0;
    currentLineTop = 0;
    lines.push_back(CreateLine());
    // indentPositions is not reset, so an open indent continues on the new page.
    if (!indentPositions.empty()) AddIndentSpacer(*lines.back(), indentPositions.back());
}

void CTextLayer::FinishTweens() {
    // The ids are moved into a local set and the member is emptied before any tween is finished.
    const std::unordered_set<std::int32_t> ids = std::move(showTweenIds);
    showTweenIds.clear();
    for (std::int32_t id : ids) FinishTween(id);
}

void CTextLayer::FinishTweensAndInvalidate() {
    FinishTweens();
    // Finished tweens leave their end values; the next layout reapplies the rest state.
    layoutDone = false;
}

bool CTextLayer::AreShowTweensDone() const {
    // Done once no id is still found as a tween; ids of 0 are ignored.
    for (std::int32_t id : showTweenIds)
        if (id != 0 && FindTween(id)) return false;
    return true;
}

bool CTextLayer::AreClearTweensDone() const {
    for (std::int32_t id : clearTweenIds)
        if (id != 0 && FindTween(id)) return false;
    return true;
}

}  // namespace quenlow
