/*
 * Exercises CLayerSet and the layer-name order its children are keyed by. The name tests check
 * three things: integer names compare by value, they sort before every other name, and the order
 * is a strict weak order. The fixture builds a GDI renderer over a 64x48 fake screen and an empty
 * root set. Each test adds children, calls Flip so the back page becomes the drawn one, runs Frame
 * (update, clear, draw) and reads pixels back with At. Edits land on the back page and show only
 * after the next Flip, so most tests flip before their first Frame.
 */
#include "graphics/layer_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text_mode.h"
#include "graphics/fake_pointer.h"
#include "graphics/gdi/gdi_layer.h"
#include "graphics/gdi/gdi_renderer.h"
#include "platform/fake/fake_presenter.h"
#include "support/render_basics.h"

using namespace quenlow;
using quenlow::test::kIdentity;

TEST(LayerNames, OrderAndEquality) {
    // "" and "-" count as integer names, and a minus sign is allowed only in front, so "1-2" and
    // "9a" are not integers.
    EXPECT_TRUE(IsIntegerName(""));
    EXPECT_TRUE(IsIntegerName("-"));
    EXPECT_TRUE(IsIntegerName("-12"));
    EXPECT_FALSE(IsIntegerName("1-2"));
    EXPECT_FALSE(IsIntegerName("9a"));
    // Each row says whether a sorts before b. The pairs "01"/"1", "0"/"-" and ""/"0" are false
    // both ways, so they are equivalent. "99999999999" still compares by value above "1" although
    // it exceeds 32 bits. "10" comes before "9a" because integer names come first, and "b" before
    // the high byte "\xE0" shows bytes compare as unsigned.
    struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"-1", "2", true},  {"2", "10", true},   {"10", "2", false}, {"10", "9a", true},
        {"abc", "abcd", true}, {"abcd", "abc", false}, {"b", "\xE0", true}, {"99999999999", "1", false},
        {"01", "1", false}, {"1", "01", false}, {"0", "-", false}, {"", "0", false},
    };
    // Streams the pair into the failure message so a broken row names itself.
    for (auto c : cases) EXPECT_EQ(LayerNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(LayerNames, IntegerNamesBeforeTheOthersSoTheOrderIsStrict) {
    // Byte order between an integer name and another name would make
    // "2" < "10" < "1x" < "2" a cycle.
    EXPECT_TRUE(LayerNameLess("2", "10"));
    EXPECT_TRUE(LayerNameLess("10", "1x"));
    EXPECT_TRUE(LayerNameLess("2", "1x"));
    EXPECT_FALSE(LayerNameLess("1x", "2"));
    // Only non-integer names led by a digit or punctuation move above the
    // integer names; names led by letters were above them already.
    EXPECT_TRUE(LayerNameLess("99", "!x"));
    EXPECT_TRUE(LayerNameLess("5", "-x"));
    EXPECT_TRUE(LayerNameLess("123", "a"));
    EXPECT_TRUE(LayerNameLess("!x", "1x"));
    // A strict weak order over a mix of names: irreflexive, asymmetric,
    // transitive, and its equivalence is that of the integer values.
    const std::vector<std::string> names = {"2", "10", "1x", "-1", "", "-", "01", "0", "!a", "a",
                                            "9a", "abc", "abcd", "\xE0", "-x", "99999999999"};
    // Checks every name, pair and triple of the list (16, 256 and 4096 cases) for irreflexivity,
    // asymmetry and transitivity; a cycle like the one above would fail the transitivity check.
    for (const auto& a : names) {
        EXPECT_FALSE(LayerNameLess(a, a)) << a;
        for (const auto& b : names) {
            if (LayerNameLess(a, b)) {
                EXPECT_FALSE(LayerNameLess(b, a)) << a << " " << b;
            }
            for (const auto& c : names) {
                if (LayerNameLess(a, b) && LayerNameLess(b, c)) {
                    EXPECT_TRUE(LayerNameLess(a, c)) << a << " " << b << " " << c;
                }
            }
        }
    }
}

namespace {

// Each test gets a fresh screen, renderer and root set, so pages and children never carry over
// between tests.
class LayerSetTest : public ::testing::Test {
protected:
    // The presenter is held in a member so it lives as long as the test. Initialize reports
    // success by returning false, the convention the other calls here follow too.
    void SetUp() override {
        screen_ = std::make_shared<platform::FakeScreen>();
        screen_->clientWidth = 64;
        screen_->clientHeight = 48;
        presenter_ = std::make_unique<platform::ScopedFakePresenter>(screen_);
        renderer = std::make_shared<CGdiRenderer>();
        ASSERT_FALSE(renderer->Initialize(reinterpret_cast<platform::WindowHandle>(1)));
        root = std::make_shared<CLayerSet>(renderer);
    }

    // Builds a one-surface image set: an ARGB surface of w by h filled with color, wrapped in a
    // set around a new renderer layer and placed at (x, y). The set is not attached; callers add
    // it with AddChild, which puts it on the root's back page.
    std::shared_ptr<CLayerSet> Image(std::uint32_t color, int w, int h, float x = 0, float y = 0) {
        auto surface = renderer->CreateSurface();
        surface->Create(w, h, ISurface::PIXEL_BITS_ARGB, 0);
        surface->Fill(color);
        auto set = std::make_shared<CLayerSet>(renderer, renderer->CreateLayer());
        set->SetSurface(surface);
        set->SetLeft(x);
        set->SetTop(y);
        return set;
    }

    // Update runs before Draw so pointer handlers fire in the same frame, and Clear wipes the
    // target so each frame shows only what this Draw paints.
    void Frame() {
        root->Update(kIdentity, 1);
        renderer->Clear();
        root->Draw(kIdentity, 1);
    }

    // Masks off the top byte so tests compare RGB only; for example, 0xFFFE0000 reads as 0xFE0000.
    std::uint32_t At(int x, int y) { return renderer->GetPixel({x, y}) & 0xFFFFFF; }

    // Returns the keys in the map's iteration order, which tests compare against the order
    // LayerNameLess gives.
    std::vector<std::string> Names(const CLayerSet::ChildMap& map) {
        std::vector<std::string> out;
        for (const auto& e : map) out.push_back(e.first);
        return out;
    }

    std::shared_ptr<platform::FakeScreen> screen_;
    std::unique_ptr<platform::ScopedFakePresenter> presenter_;
    std::shared_ptr<CGdiRenderer> renderer;
    std::shared_ptr<CLayerSet> root;
    test::FakePointer pointer;
};

}  // namespace

TEST_F(LayerSetTest, ChildrenInNameOrderWithSameKeys) {
    // Added out of order; the map sorts them into -1, 2, 10, then the non-integer names.
    for (const char* n : {"10", "2", "-1", "b", "9a"}) root->AddChild(n, Image(0xFF000000, 1, 1));
    EXPECT_EQ(Names(root->GetBackChildren()), (std::vector<std::string>{"-1", "2", "10", "9a", "b"}));
    auto replacement = Image(0xFF000000, 1, 1);
    // "02" is equivalent to "2", so it replaces that child instead of adding a sixth.
    root->AddChild("02", replacement);
    EXPECT_EQ(root->GetBackChildren().size(), 5u);
    EXPECT_EQ(root->FindChild("2"), replacement);
    // "-" is equivalent to both "" and "0", so both lookups reach this one child.
    root->AddChild("-", Image(0xFF000000, 1, 1));
    EXPECT_EQ(root->FindChild(""), root->FindChild("0"));
}

TEST_F(LayerSetTest, NamesThatMixIntegersAndTextAllStay) {
    for (const char* n : {"2", "10", "1x", "!a", "a"}) root->AddChild(n, Image(0xFF000000, 1, 1));
    // Integer names come first, then the rest by bytes: '!' before '1' before 'a'.
    EXPECT_EQ(Names(root->GetBackChildren()), (std::vector<std::string>{"2", "10", "!a", "1x", "a"}));
    for (const char* n : {"2", "10", "1x", "!a", "a"}) EXPECT_TRUE(root->FindChild(n)) << n;
}

TEST_F(LayerSetTest, DottedNamesSplitInTheTextEncodingMode) {
    // The mode is global, so it is saved here and put back at the end.
    const int previous = GetTextEncodingMode();
    // UTF-8 "あ": read as Shift_JIS its last byte would swallow the dot.
    const std::string head = "\xE3\x81\x82";
    SetTextEncodingMode(TEXT_MODE_UTF8);
    auto leaf = Image(0xFF000000, 1, 1);
    // In UTF-8 the name splits at the dot: the head becomes a container and "x" its child.
    root->AddChild(head + ".x", leaf);
    EXPECT_EQ(root->FindChild(head + ".x"), leaf);
    ASSERT_TRUE(root->FindChild(head));
    EXPECT_EQ(root->FindChild(head)->GetKind(), CLayerSet::KIND_CONTAINER);
    // In Shift_JIS a trail byte equal to '.' stays inside its character.
    SetTextEncodingMode(TEXT_MODE_SJIS);
    const std::string sjis = "\x81\x2E";  // not a dot: the second byte of a character
    root->AddChild(sjis, leaf);
    EXPECT_EQ(root->FindChild(sjis), leaf);
    // No "\x81" container exists, so the name was not split at the trail byte.
    EXPECT_FALSE(root->FindChild("\x81"));
    SetTextEncodingMode(previous);
}

TEST_F(LayerSetTest, DottedNames) {
    auto leaf = Image(0xFF000000, 1, 1);
    // Adding a dotted name creates the missing head "a" as a container on the way.
    root->AddChild("a.b", leaf);
    auto a = root->FindChild("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetKind(), CLayerSet::KIND_CONTAINER);
    EXPECT_EQ(root->FindChild("a.b"), leaf);
    // Under an image layer nothing can be added or found.
    root->AddChild("img", Image(0xFF000000, 1, 1));
    root->AddChild("img.x", Image(0xFF000000, 1, 1));
    EXPECT_FALSE(root->FindChild("img.x"));
    // Removing under a missing head changes nothing.
    root->AddChild("none.x", nullptr);
    EXPECT_FALSE(root->FindChild("none"));
    // Removing the leaf leaves its container behind.
    root->AddChild("a.b", nullptr);
    EXPECT_FALSE(root->FindChild("a.b"));
    EXPECT_TRUE(root->FindChild("a"));
}

TEST_F(LayerSetTest, ChangesLandOnTheBackPageUntilTheFlip) {
    root->AddChild("1", Image(0xFFFF0000, 4, 4));
    Frame();
    EXPECT_EQ(At(1, 1), 0u);  // the fore page is still empty
    root->Flip();
    Frame();
    EXPECT_EQ(At(1, 1), 0xFE0000u);
    // Removed on the back page: not found, still shown.
    root->AddChild("1", nullptr);
    // FindChild searches the back page, while Draw uses the fore page.
    EXPECT_FALSE(root->FindChild("1"));
    Frame();
    EXPECT_EQ(At(1, 1), 0xFE0000u);
    root->Flip();
    Frame();
    EXPECT_EQ(At(1, 1), 0u);
    // After the second Flip the removal reaches the fore page too.
    EXPECT_TRUE(root->GetForeChildren().empty());
}

TEST_F(LayerSetTest, BackPagePropertiesShowAfterTheFlip) {
    auto image = Image(0xFF00FF00, 4, 4);
    root->AddChild("1", image);
    root->Flip();
    // After a Flip the set's two pages are one object, as the final check shows. PrepareBackPage
    // splits off a separate back page so the edits below stay hidden until the next Flip.
    auto back = image->PrepareBackPage();
    ASSERT_NE(back, image->GetForePage());
    back->SetLeft(10);
    // The new surface comes from a throwaway blue image, and only the back page gets it.
    std::dynamic_pointer_cast<ILayer>(back)->SetSurface(Image(0xFF0000FF, 4, 4)->GetSurface());
    Frame();
    // The fore page still shows green at the old place and nothing at x 11.
    EXPECT_EQ(At(1, 1), 0x00FE00u);
    EXPECT_EQ(At(11, 1), 0u);
    // Setters through the set reach both pages.
    image->SetTop(2);
    EXPECT_EQ(back->GetTop(), 2);
    root->Flip();
    Frame();
    // After the flip the blue back page is drawn at left 10, top 2, and nothing remains at the old
    // place.
    EXPECT_EQ(At(1, 3), 0u);
    EXPECT_EQ(At(11, 3), 0x0000FEu);
    // The flip makes the back page the fore page, leaving one object again.
    EXPECT_EQ(image->GetForePage(), image->GetBackPage());
}

TEST_F(LayerSetTest, LastNameOnTopAndUpdatedFirst) {
    // low covers 0..8 and high covers 4..12, so (5, 5) lies under both.
    auto low = Image(0xFFFF0000, 8, 8), high = Image(0xFF0000FF, 8, 8, 4, 4);
    // "10" sorts after "2", so high is drawn last and on top.
    root->AddChild("2", low);
    root->AddChild("10", high);
    root->Flip();
    std::vector<std::string> order;
    low->SetHandler(ILayer::EVENT_ROLLOVER, [&] { order.push_back("2"); });
    high->SetHandler(ILayer::EVENT_ROLLOVER, [&] { order.push_back("10"); });
    pointer.MoveTo(5, 5);
    Frame();
    // Update visits children from the top down, so the upper layer's rollover runs first.
    EXPECT_EQ(order, (std::vector<std::string>{"10", "2"}));
    EXPECT_EQ(At(5, 5), 0x0000FEu);
    // (1, 1) lies under low alone.
    EXPECT_EQ(At(1, 1), 0xFE0000u);
}

TEST_F(LayerSetTest, ContainerTransformAppliesToChildren) {
    // The dotted name creates container "g" holding the 2x2 image.
    root->AddChild("g.1", Image(0xFFFF0000, 2, 2));
    root->Flip();
    auto g = root->FindChild("g");
    g->SetLeft(20);
    g->SetTop(10);
    Frame();
    // The child at (0, 0) in g is drawn at g's offset, covering x 20..22 and y 10..12.
    EXPECT_EQ(At(21, 11), 0xFE0000u);
    EXPECT_EQ(At(1, 1), 0u);
    TRect<float> bounds;
    // The root's bounds and polygon are gathered through g's offset, so the polygon's first outer
    // point sits at x 20.
    root->GetBounds(bounds, kIdentity, false);
    EXPECT_FLOAT_EQ(bounds.right, 21);
    TPolygonList polygons;
    root->GetBoundsPolygon(polygons, kIdentity, false);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_FLOAT_EQ(polygons[0].outer()[0].x, 20);
}

TEST_F(LayerSetTest, IntermediateRenderingFlattensOnceWithTheSetsAlpha) {
    // The two 8x8 images at x 0 and x 4 overlap on columns 4 to 7.
    root->AddChild("g.1", Image(0xFFFF0000, 8, 8));
    root->AddChild("g.2", Image(0xFFFF0000, 8, 8, 4, 0));
    root->Flip();
    auto g = root->FindChild("g");
    g->SetIntermediateRender(true);
    g->SetAlpha(0.5f);
    Frame();
    // One flattened picture at half opacity: the overlap is no darker.
    EXPECT_EQ(At(2, 2), At(6, 2));
    EXPECT_NE(At(2, 2), 0u);
    ASSERT_TRUE(g->GetSurface());
    // The flattened surface spans both children: 8 wide plus the offset of 4 gives 12.
    EXPECT_EQ(g->GetSurface()->GetWidth(), 12);
    // A change below marks the picture stale and it is drawn again.
    root->FindChild("g.2")->SetVisible(false);
    root->FindChild("g.2")->AddDirtyFlags(2);
    Frame();
    // g.2 alone covered columns 8 to 11, so after the redraw (10, 2) is empty.
    EXPECT_EQ(At(10, 2), 0u);
    // Turning it off draws the children one by one again.
    g->SetIntermediateRender(false);
    // Turning it off releases the flattened surface.
    EXPECT_FALSE(g->GetSurface());
    Frame();
    EXPECT_NE(At(2, 2), 0u);
}

TEST_F(LayerSetTest, IntermediateWithAClipShowsTheRegionAtTheSetsOrigin) {
    root->AddChild("g.1", Image(0xFF00FF00, 4, 4, 10, 10));
    root->Flip();
    auto g = root->FindChild("g");
    g->SetIntermediateRender(true);
    // The clip takes the region where the child lies.
    g->SetClip(TRect<float>(10, 10, 4, 4));
    Frame();
    // The clipped region is drawn from the set's origin, not from its place among the children.
    EXPECT_EQ(At(1, 1), 0x00FE00u);
    EXPECT_EQ(At(11, 11), 0u);
}

TEST_F(LayerSetTest, IntermediateSurfaceThatCannotBeMadeDrawsNothing) {
    root->AddChild("g.1", Image(0xFF00FF00, 4, 4));
    // A child at x 40000 asks for a flattened surface that cannot be made, and then not even g.1
    // is drawn.
    root->AddChild("g.2", Image(0xFF00FF00, 4, 4, 40000, 0));
    root->Flip();
    auto g = root->FindChild("g");
    g->SetIntermediateRender(true);
    Frame();
    EXPECT_EQ(At(1, 1), 0u);
}

TEST_F(LayerSetTest, MaskOnAnIntermediateSet) {
    root->AddChild("g.1", Image(0xFFFFFFFF, 4, 1));
    root->Flip();
    auto g = root->FindChild("g");
    g->SetIntermediateRender(true);
    auto mask = renderer->CreateSurface();
    mask->Create(4, 1, ISurface::PIXEL_BITS_8, 0);
    // Mask byte 0 hides a pixel and 255 shows it, as checked on pixels 0 and 1.
    const std::uint8_t m[4] = {0, 255, 0, 255};
    for (int i = 0; i < 4; ++i) mask->GetRow(0)[i] = m[i];
    g->SetMask(mask);
    EXPECT_EQ(g->GetMask(), mask);
    Frame();
    EXPECT_EQ(At(0, 0), 0u);
    EXPECT_NE(At(1, 0), 0u);
}

TEST_F(LayerSetTest, HandlerThatRemovesItsLayerAndFlips) {
    auto a = Image(0xFFFF0000, 8, 8), b = Image(0xFF00FF00, 8, 8), c = Image(0xFF0000FF, 8, 8);
    root->AddChild("1", a);
    root->AddChild("2", b);
    root->AddChild("3", c);
    root->Flip();
    int aSeen = 0, cSeen = 0;
    std::weak_ptr<CLayerSet> weakB = b;
    a->SetHandler(ILayer::EVENT_ROLLOVER, [&] { ++aSeen; });
    c->SetHandler(ILayer::EVENT_ROLLOVER, [&] { ++cSeen; });
    // The handler removes its own layer and the one below it, then flips, all while the root is
    // still dispatching this frame's update.
    b->SetHandler(ILayer::EVENT_ROLLOVER, [&] {
        root->AddChild("2", nullptr);
        root->AddChild("1", nullptr);
        root->Flip();
    });
    // Drops the test's own reference so the removed set is held only by the tree.
    b.reset();
    pointer.MoveTo(3, 3);
    Frame();
    // Update order is 3, 2, 1 (top first), so c's handler ran before b's.
    EXPECT_EQ(cSeen, 1);  // updated before the handler ran
    EXPECT_EQ(aSeen, 0);  // left the page during the dispatch
    // The set whose handler emptied the page is freed once the frame ends.
    EXPECT_TRUE(weakB.expired());
    EXPECT_EQ(Names(root->GetForeChildren()), std::vector<std::string>{"3"});
    Frame();
    // Only c is left, drawn in blue.
    EXPECT_EQ(At(3, 3), 0x0000FEu);
}

TEST_F(LayerSetTest, CloneOfAContainerOutlivesTheOriginal) {
    auto group = std::make_shared<CLayerSet>(renderer);
    group->AddChild("1", Image(0xFFFF0000, 2, 2));
    group->Flip();
    // Clone(true) brings the children along, so the copy still draws them after the original is
    // dropped.
    auto copy = std::dynamic_pointer_cast<CLayerSet>(group->Clone(true));
    ASSERT_TRUE(copy);
    group.reset();
    root->AddChild("x", copy);
    root->Flip();
    Frame();
    EXPECT_EQ(At(1, 1), 0xFE0000u);
    auto fresh = std::dynamic_pointer_cast<CLayerSet>(copy->Clone(false));
    // Clone(false) copies without children.
    EXPECT_TRUE(fresh->GetForeChildren().empty());
}

TEST_F(LayerSetTest, KindsAnswerLayerQuestionsTheirOwnWay) {
    // A set around a plain display object answers image-only calls with no-ops: outputs stay
    // untouched, draggable stays false and there is no surface.
    auto object = std::make_shared<CLayerSet>(renderer, std::make_shared<CDisplayObject>());
    EXPECT_EQ(object->GetKind(), CLayerSet::KIND_OBJECT);
    int vague = 7, step = 8;
    object->GetMaskTransition(vague, step);
    EXPECT_EQ(vague, 7);
    object->SetDraggable(true);
    EXPECT_FALSE(object->GetDraggable());
    EXPECT_FALSE(object->GetSurface());
    auto image = Image(0xFF000000, 3, 3);
    // An image set keeps its mask transition and clickable threshold, and reports its surface's
    // width.
    image->SetMaskTransition(4, 9);
    image->GetMaskTransition(vague, step);
    EXPECT_EQ(vague, 4);
    EXPECT_EQ(image->GetWidth(), 3);
    image->SetClickableThreshold(5);
    EXPECT_EQ(image->GetClickableThreshold(), 5);
    // The root starts clean, and adding a child marks it dirty.
    EXPECT_FALSE(root->IsDirty(false));
    root->AddChild("1", image);
    EXPECT_TRUE(root->IsDirty(true));
}
