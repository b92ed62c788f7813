/*
 * Tests the tweened show and clear effects and the link highlights and clicks of a linkable text
 * layer built over the box font. ShowText and Clear register tweens, and the tests drive them by
 * calling UpdateRegisteredTweens with explicit millisecond times. The first update after a show
 * fixes its start time, and each later update samples it. FinishTweens jumps every effect to its
 * end value. For links, a FakePointer position and press are read by each layer Update, which
 * starts hover pulses and dispatches click handlers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "graphics/fake_pointer.h"
#include "graphics/tween_registry.h"
#include "text/font_test_support.h"
#include "text/text_layer_support.h"

using namespace quenlow;
using test::BoxLayer;

namespace {

// Builds an alpha tween whose start value is the target plus diff. A diff of -1 makes each
// character start at alpha 0 and reach 1 after time ms, with delay ms added per position, or per
// shuffled position when random is set.
CTextTweenInfo Fade(std::int32_t time, std::int32_t delay, bool random = false) {
    CTextTweenInfo t;
    t.kind = CTextTweenInfo::KIND_ALPHA;
    t.diff = -1.0f;
    t.time = time;
    t.delay = delay;
    t.randomDelay = random;
    return t;
}

// The body characters of a layer in reading order.
std::vector<CTextLayer::COneChar*> BodyChars(CTextLayer& layer) {
    std::vector<CTextLayer::COneChar*> out;
    for (auto& line : layer.lines)
        for (auto& b : line->blocks)
            for (auto& c : b->chars) out.push_back(c.get());
    return out;
}

// The order in which characters appear under a fade of 1 ms with a delay of
// 100 ms per position.
std::vector<int> AppearanceOrder(CTextLayer& layer, std::uint32_t t0) {
    std::vector<CTextLayer::COneChar*> chars = BodyChars(layer);
    std::vector<int> order(chars.size(), -1);
    UpdateRegisteredTweens(t0);
    for (std::size_t k = 0; k < chars.size(); ++k) {
        // The first update fixes the start time. Sampling at t0 + 100 k + 50 falls after position
        // k's 1 ms fade has ended and 50 ms before position k + 1 starts, so each character is
        // stamped with the position it was given. A character that never reaches full alpha keeps
        // -1.
        UpdateRegisteredTweens(t0 + 100 * static_cast<std::uint32_t>(k) + 50);
        for (std::size_t i = 0; i < chars.size(); ++i)
            if (order[i] < 0 && chars[i]->GetAlpha() == 1.0f) order[i] = static_cast<int>(k);
    }
    return order;
}

}  // namespace

TEST(TextEffects, CharactersFadeInOneAfterAnother) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    auto layer = BoxLayer(1000, 300);
    layer->AddText("あいうえ", nullptr);
    layer->ShowText({Fade(300, 30)}, false);
    std::vector<CTextLayer::COneChar*> chars = BodyChars(*layer);
    ASSERT_EQ(chars.size(), 4u);
    // A fresh show, with false as the second argument, hides every character before any update.
    for (auto* c : chars) EXPECT_EQ(c->GetAlpha(), 0.0f);
    EXPECT_FALSE(layer->AreShowTweensDone());
    const std::uint32_t t0 = 5000;
    UpdateRegisteredTweens(t0);
    // Character k starts 30 k ms after the first update.
    UpdateRegisteredTweens(t0 + 60 + 150);
    // At t0 + 210, position 0 is 210 of 300 ms in (0.7). Position 2 started at 60 ms, giving
    // 150/300 = 0.5, and position 3 started at 90 ms, giving 120/300 = 0.4.
    EXPECT_NEAR(chars[0]->GetAlpha(), 210.0f / 300.0f, 1e-4);
    EXPECT_NEAR(chars[2]->GetAlpha(), 0.5f, 1e-4);
    EXPECT_NEAR(chars[3]->GetAlpha(), 120.0f / 300.0f, 1e-4);
    // The last character started at t0 + 90, so its 300 ms fade has ended by this update.
    UpdateRegisteredTweens(t0 + 90 + 300);
    for (auto* c : chars) EXPECT_EQ(c->GetAlpha(), 1.0f);
    // Done is checked only after one more update, 16 ms later.
    UpdateRegisteredTweens(t0 + 90 + 316);
    EXPECT_TRUE(layer->AreShowTweensDone());
}

TEST(TextEffects, AClickFinishesAndAContinueAnimatesOnlyNewText) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    auto layer = BoxLayer(1000, 300);
    // With no effects, a show has nothing to wait for.
    layer->ShowText({}, false);
    EXPECT_TRUE(layer->AreShowTweensDone());
    layer->AddText("あい", nullptr);
    // True continues the show, and FinishTweens jumps the registered fades to their end, as a
    // click would.
    layer->ShowText({Fade(300, 30)}, true);
    layer->FinishTweens();
    EXPECT_TRUE(layer->AreShowTweensDone());
    for (auto* c : BodyChars(*layer)) EXPECT_EQ(c->GetAlpha(), 1.0f);
    layer->AddText("うえ", nullptr);
    layer->ShowText({Fade(300, 30)}, true);
    std::vector<CTextLayer::COneChar*> chars = BodyChars(*layer);
    // Characters shown before the continue keep alpha 1, and only the newly added ones start
    // hidden.
    EXPECT_EQ(chars[1]->GetAlpha(), 1.0f);
    EXPECT_EQ(chars[2]->GetAlpha(), 0.0f);
    UpdateRegisteredTweens(9000);
    UpdateRegisteredTweens(9000 + 150);
    // The first new character takes position 0 (no delay).
    EXPECT_NEAR(chars[2]->GetAlpha(), 0.5f, 1e-4);
    // う sits at position 0 (150/300 = 0.5) and え at position 1, which started 30 ms later (120/300
    // = 0.4).
    EXPECT_NEAR(chars[3]->GetAlpha(), 0.4f, 1e-4);
    layer->FinishTweens();
}

TEST(TextEffects, RandomDelaysPermuteThePositions) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    // Each run reseeds srand, so the same seed must give the same shuffle.
    auto run = [](unsigned seed) {
        std::srand(seed);
        auto layer = BoxLayer(1000, 300);
        layer->AddText("あいうえおかきく", nullptr);
        layer->ShowText({Fade(1, 100, true)}, false);
        std::vector<int> order = AppearanceOrder(*layer, 20000);
        layer->FinishTweens();
        return order;
    };
    const std::vector<int> first = run(7);
    std::vector<int> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    // Sorted, the order must be 0 to 7, so every position is used exactly once and the random
    // delays form a permutation. For seed 7 the unsorted order must also differ from reading
    // order.
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_NE(first, sorted);
    EXPECT_EQ(run(7), first);
    // Without randomdelay the order is the reading order.
    auto layer = BoxLayer(1000, 300);
    layer->AddText("あいうえ", nullptr);
    layer->ShowText({Fade(1, 100)}, false);
    EXPECT_EQ(AppearanceOrder(*layer, 30000), (std::vector<int>{0, 1, 2, 3}));
}

// A delay so large that delay x position leaves 32 bits (a save or a tag may
// hold any number) holds later characters back instead of wrapping round to
// a negative delay that would start them at once.
TEST(TextEffects, AHugeDelayNeverStartsALaterCharacterEarly) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    for (const std::int32_t delay : {1000000000, 2147483647}) {
        SCOPED_TRACE(delay);
        auto layer = BoxLayer(1000, 300);
        layer->AddText("あいうえ", nullptr);
        layer->ShowText({Fade(100, delay)}, false);
        std::vector<CTextLayer::COneChar*> chars = BodyChars(*layer);
        ASSERT_EQ(chars.size(), 4u);
        const std::uint32_t t0 = 50000;
        UpdateRegisteredTweens(t0);
        // At t0 + 200 the first character's 100 ms fade has ended. Delay x 3 = 3e9 for the first
        // value, and delay x 2 for the second, already exceed INT32_MAX, yet positions 1 to 3 must
        // still be at alpha 0.
        UpdateRegisteredTweens(t0 + 200);
        EXPECT_EQ(chars[0]->GetAlpha(), 1.0f);
        for (std::size_t k = 1; k < chars.size(); ++k) EXPECT_EQ(chars[k]->GetAlpha(), 0.0f) << k;
        EXPECT_FALSE(layer->AreShowTweensDone());
        // FinishTweens must still end the held-back fades.
        layer->FinishTweens();
        for (auto* c : chars) EXPECT_EQ(c->GetAlpha(), 1.0f);
    }
}

TEST(TextEffects, EntireEffectsMoveBlocks) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    auto layer = BoxLayer(1000, 300);
    layer->AddText("あいう", nullptr);
    CTextTweenInfo t;
    t.kind = CTextTweenInfo::KIND_TOP;
    t.entire = true;
    t.diff = 20;
    t.time = 100;
    t.delay = 10;
    layer->ShowText({t}, false);
    // An entire effect moves whole blocks: a top tween with diff 20 starts each block 20 px below
    // its laid-out y.
    for (auto& b : layer->lines[0]->blocks) EXPECT_EQ(b->GetTop(), b->y + 20);
    UpdateRegisteredTweens(40000);
    UpdateRegisteredTweens(40000 + 20 + 50);
    // Block 2 starts 20 ms late (delay 10 x position 2), so at 40070 it is 50 of 100 ms in and 10
    // of its 20 px offset remain.
    EXPECT_NEAR(layer->lines[0]->blocks[2]->GetTop(), layer->lines[0]->blocks[2]->y + 10, 1e-3);
    layer->FinishTweens();
    for (auto& b : layer->lines[0]->blocks) EXPECT_EQ(b->GetTop(), b->y);
}

TEST(TextEffects, ClearKeepsTheOldPageUntilItsEffectEnds) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    auto layer = BoxLayer(1000, 300);
    layer->Clear({Fade(100, 0)});  // a fresh layer: nothing at all
    EXPECT_TRUE(layer->clearingLines.empty());
    layer->AddText("あい", nullptr);
    CTextTweenInfo out = Fade(100, 0);
    out.diff = -1;
    out.out = true;
    layer->Clear({out});
    // An out effect moves the old line into clearingLines, while lines gets one new empty line and
    // the character counter restarts at 0.
    EXPECT_EQ(layer->clearingLines.size(), 1u);
    EXPECT_EQ(layer->lines.size(), 1u);
    EXPECT_EQ(layer->GetCharCounter(), 0);
    EXPECT_FALSE(layer->AreClearTweensDone());
    // A second clear ends the first one's effect at once.
    layer->AddText("う", nullptr);
    layer->Clear({out});
    EXPECT_EQ(layer->clearingLines.size(), 1u);
    UpdateRegisteredTweens(50000);
    UpdateRegisteredTweens(50200);
    // The 100 ms fade has ended by 50200, and the done check follows one more update.
    UpdateRegisteredTweens(50216);
    EXPECT_TRUE(layer->AreClearTweensDone());
}

TEST(TextLinks, OnePulseAcrossALinkAndAClickDisablesAllLinksFirst) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    test::FakePointer pointer;
    auto layer = BoxLayer(1000, 300);
    layer->property.anchorcenter = false;
    int clicks = 0;
    bool otherDisabledFirst = false;
    layer->BeginLink([&] {
        ++clicks;
        // Records whether the second link's highlight had already lost its click handler when this
        // callback ran, that is, whether all links were disabled before the call.
        otherDisabledFirst = !layer->links[1]->characters[0]->highlight->GetHandler(ILayer::EVENT_CLICK);
    });
    layer->AddText("あい", nullptr);
    layer->BeginLink([&] { ++clicks; });
    layer->AddText("う", nullptr);
    layer->EndLink();
    layer->AddText("え", nullptr);
    ASSERT_EQ(layer->links.size(), 2u);
    EXPECT_EQ(layer->links[0]->characters.size(), 2u);
    EXPECT_EQ(layer->links[1]->characters.size(), 1u);
    // Plain text after the link has no highlight.
    EXPECT_FALSE(static_cast<CLinkableTextLayer::CLinkableOneChar*>(BodyChars(*layer)[3])->highlight);

    const CMatrix2D identity;
    pointer.MoveTo(5, 15);  // over あ (body row y 10..30)
    layer->Update(identity, 1.0f);
    auto* a = layer->links[0]->characters[0];
    auto* i = layer->links[0]->characters[1];
    // Hovering starts one pulse tween shared by the link's characters, so both carry a nonzero
    // pulseId.
    const std::int32_t pulse = a->pulseId;
    EXPECT_NE(pulse, 0);
    EXPECT_NE(i->pulseId, 0);
    UpdateRegisteredTweens(60000);
    UpdateRegisteredTweens(60250);
    EXPECT_NEAR(a->highlight->GetAlpha(), 0.25f, 1e-3);
    pointer.MoveTo(25, 15);  // over い: the same pulse goes on
    layer->Update(identity, 1.0f);
    // Moving within the same link keeps the running pulse instead of starting another.
    EXPECT_EQ(a->pulseId, pulse);
    EXPECT_TRUE(FindTween(pulse));
    pointer.MoveTo(500, 200);  // off the link: it winds down to 0
    layer->Update(identity, 1.0f);
    UpdateRegisteredTweens(60500);
    UpdateRegisteredTweens(61000);
    UpdateRegisteredTweens(61016);
    // Once the pointer has left, the pulse winds down and is unregistered, leaving the highlight
    // at alpha 0.
    EXPECT_FALSE(FindTween(pulse));
    EXPECT_EQ(a->highlight->GetAlpha(), 0.0f);

    pointer.MoveTo(25, 15);
    pointer.Press();
    layer->Update(identity, 1.0f);
    // A press over い fires link 0's handler once.
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(otherDisabledFirst);
    pointer.Release();
    layer->Update(identity, 1.0f);
    pointer.Press();
    layer->Update(identity, 1.0f);
    EXPECT_EQ(clicks, 1);  // disabled until enabled again
    pointer.Release();
    layer->Update(identity, 1.0f);
    // Links stay disabled across a release, and only EnableLinks lets the next press through.
    layer->EnableLinks();
    pointer.Press();
    layer->Update(identity, 1.0f);
    EXPECT_EQ(clicks, 2);
}

TEST(TextLinks, RubyJoinsItsLinkAndClonesHaveNoLinks) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    auto layer = BoxLayer(1000, 300);
    layer->property.spacetop = 2;
    layer->BeginLink([] {});
    layer->AddBlock("漢", "かん");
    layer->LayoutLines();  // closes the open link
    EXPECT_FALSE(layer->linkOpen);
    // The link holds the body character and the two ruby characters, so index 1 is the first ruby
    // character.
    ASSERT_EQ(layer->links[0]->characters.size(), 3u);
    auto* ruby = layer->links[0]->characters[1];
    ASSERT_TRUE(ruby->highlight);
    EXPECT_EQ(ruby->highlight->GetHeight(), 12.0f);  // ruby size + spacetop
    // The ruby highlight reaches spacetop px above the block, hence a top of -2.
    EXPECT_EQ(ruby->highlight->GetTop(), -2.0f);

    // Clone(true) copies the ruby characters but no links, and the copied characters carry no
    // highlight.
    auto copy = std::dynamic_pointer_cast<CLinkableTextLayer>(layer->Clone(true));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->links.empty());
    EXPECT_EQ(copy->lines[0]->blocks[0]->rubyChars.size(), 2u);
    EXPECT_FALSE(static_cast<CLinkableTextLayer::CLinkableOneChar*>(copy->lines[0]->blocks[0]->chars[0].get())
                     ->highlight);

    // A character narrower than a pixel gets no highlight.
    auto thin = BoxLayer(1000, 300);
    thin->property.kerning = -20;
    thin->BeginLink([] {});
    thin->AddText("あ", nullptr);
    EXPECT_FALSE(thin->links[0]->characters[0]->highlight);
}

TEST(TextLinks, AHandlerMayClearTheLayer) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    test::FakePointer pointer;
    auto layer = BoxLayer(1000, 300);
    layer->property.anchorcenter = false;
    CLinkableTextLayer* raw = layer.get();
    int clicks = 0;
    for (int n = 0; n < 2; ++n) {
        layer->BeginLink([raw, &clicks] {
            ++clicks;
            raw->ClearNow();
        });
        layer->AddText("あ", nullptr);
    }
    pointer.MoveTo(5, 15);
    pointer.Press();
    layer->Update(CMatrix2D(), 1.0f);
    // Each handler clears the layer from inside the click dispatch. After ClearNow the links are
    // gone, and only one handler may have run.
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(layer->links.empty());
}
