/*
 * Tests the engine's layer wrapper CQuenlowLayer on a 64 by 48 software window, with a temporary
 * image folder and its surface cache. The fixture builds three kinds of layer: plain containers,
 * layers around a renderer layer showing a cached image, and layers around a solid surface. Uses
 * reads the cache's in-use count, so tests can follow how many gets a layer holds and when they
 * are given back. The tests cover script property parsing, the two pages and dotted child names,
 * tweens, movies and event switches over a subtree, pixel filters checked against ImageMagick and
 * a Python oracle, copy-on-edit of shared images, and a colour-key check for each renderer that
 * can start.
 */
#include "stage/quenlow_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>

#include "graphics/gpu/gl_window.h"
#include "graphics/image_test_support.h"
#include "graphics/render_test_support.h"
#include "graphics/tween.h"
#include "graphics/tween_registry.h"
#include "media/video_layer.h"
#include "stage/animation_layer.h"
#include "support/pam_image.h"
#include "support/render_basics.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class EngineLayerTest : public ::testing::Test {
protected:
    // The window's renderer is handed to the image folder, so cached images are made by the same
    // renderer that draws the layers; members start in declaration order, window before images,
    // and this initialiser relies on that.
    EngineLayerTest() : window(64, 48), images(window.renderer) {}

    // A layer built without a renderer layer of its own, used here as a parent for children and as
    // a filter host that needs only the renderer and the cache.
    std::shared_ptr<CQuenlowLayer> Container() {
        return std::make_shared<CQuenlowLayer>(window.renderer, images.cache);
    }
    // An image layer showing a cached image, its use recorded.
    std::shared_ptr<CQuenlowLayer> ImageLayer(const std::string& file) {
        auto layer = std::make_shared<CQuenlowLayer>(window.renderer, images.cache, window.renderer->CreateLayer());
        // LoadImage goes through the cache and counts one use for this layer; the image-use tests
        // show the layer giving that use back when it is destroyed.
        layer->SetSurface(layer->LoadImage(file));
        return layer;
    }
    // The surface is made directly, not through the cache, so the layer holds no image uses; the
    // size defaults to 4 by 4.
    std::shared_ptr<CQuenlowLayer> Solid(std::uint32_t color, int w = 4, int h = 4) {
        auto layer = std::make_shared<CQuenlowLayer>(window.renderer, images.cache, window.renderer->CreateLayer());
        layer->SetSurface(SolidSurface(w, h, ISurface::PIXEL_BITS_ARGB, color));
        return layer;
    }
    // A name missing from the in-use map gives 0, so a released image reads the same as one never
    // loaded; otherwise the cache's count for that surface is returned.
    int Uses(const std::string& name) {
        auto it = images.cache->GetInUse().find(name);
        return it == images.cache->GetInUse().end() ? 0 : images.cache->UseCount(it->second.get());
    }

    GdiWindow window;
    ImageFolder images;
};

// Reads one pixel between Lock and Unlock, the order the surface interface is used in throughout
// these tests.
std::uint32_t PixelOf(ISurface& s, int x, int y) {
    s.Lock();
    const std::uint32_t v = s.GetPixel({x, y});
    s.Unlock();
    return v;
}

}  // namespace

// ---- properties ------------------------------------------------------------------

TEST(SetLayerProperties, ScriptUnitsAndEdgeCases) {
    CDisplayObject o;
    // Each value is script text: alpha 128 of 255 gives 128/255, scales are percent so 50 gives
    // 0.5 and 250 gives 2.5, rotate 450 comes back as 90, a leading space and the exponent form
    // 3e1 still parse, and the unreadable anchory "x" gives 0.
    SetLayerProperties(o, {{"alpha", "128"}, {"xscale", "50"}, {"yscale", "250"}, {"rotate", "450"},
                           {"left", " -12.5"}, {"top", "3e1"}, {"anchorx", "7"}, {"anchory", "x"}});
    EXPECT_FLOAT_EQ(o.GetAlpha(), 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(o.GetScaleX(), 0.5f);
    EXPECT_FLOAT_EQ(o.GetScaleY(), 2.5f);
    EXPECT_FLOAT_EQ(o.GetRotate(), 90.0f);
    EXPECT_FLOAT_EQ(o.GetLeft(), -12.5f);
    EXPECT_FLOAT_EQ(o.GetTop(), 30.0f);
    EXPECT_FLOAT_EQ(o.GetAnchorX(), 7.0f);
    EXPECT_FLOAT_EQ(o.GetAnchorY(), 0.0f);

    // A clip needs exactly four numbers.
    SetLayerProperties(o, {{"clip", "1,2,3"}});
    // A clip with the wrong count of numbers leaves the clip as it was, still width 0.
    EXPECT_EQ(o.GetClip().width, 0.0f);
    SetLayerProperties(o, {{"clip", "1,2,3,4,5"}});
    EXPECT_EQ(o.GetClip().width, 0.0f);
    // The accepted clip's expectations fit left, top, width and height with inclusive edges: right
    // 1 + 30 - 1 = 30 and bottom 2 + 40 - 1 = 41.
    SetLayerProperties(o, {{"clip", "1,2,30,40"}});
    EXPECT_EQ(o.GetClip().left, 1.0f);
    EXPECT_EQ(o.GetClip().top, 2.0f);
    EXPECT_EQ(o.GetClip().right, 30.0f);
    EXPECT_EQ(o.GetClip().bottom, 41.0f);

    // Four mode names; anything else (colour key too) changes nothing.
    const std::pair<const char*, int> modes[] = {{"add", 1},   {"colorkey", 1}, {"multiply", 2},
                                                 {"screen", 4}, {"Normal", 4},  {"normal", 0}};
    // Applied in order, so an ignored name shows the previous mode: colorkey keeps add's 1, the
    // capitalised Normal keeps screen's 4, and only lowercase normal gives 0.
    for (const auto& [name, expected] : modes) {
        SetLayerProperties(o, {{"layermode", name}});
        EXPECT_EQ(o.GetBlendMode(), expected) << name;
    }

    // Flags: only "0" is false, the empty text too is true.
    SetLayerProperties(o, {{"reversex", ""}, {"reversey", "no"}, {"negative", "1"}, {"grayscale", "00"}});
    EXPECT_TRUE(o.GetReverseX());
    EXPECT_TRUE(o.GetReverseY());
    EXPECT_TRUE(o.GetNegative());
    EXPECT_TRUE(o.GetGrayscale());
    SetLayerProperties(o, {{"reversex", "0"}, {"visible", "0"}});
    EXPECT_FALSE(o.GetReverseX());
    EXPECT_FALSE(o.GetVisible());

    // Colour text is read as hexadecimal without a prefix: ff8000 gives 0xFF8000, and 0 clears it.
    SetLayerProperties(o, {{"colormultiply", "ff8000"}});
    EXPECT_EQ(o.GetColorMultiply(), 0xFF8000u);
    SetLayerProperties(o, {{"colormultiply", "0"}});
    EXPECT_EQ(o.GetColorMultiply(), 0u);
    // Absent parameters change nothing.
    SetLayerProperties(o, {});
    EXPECT_FLOAT_EQ(o.GetLeft(), -12.5f);
}

TEST_F(EngineLayerTest, PropertiesLandOnTheBackPageUnlessSinglePage) {
    auto layer = Solid(0xFF102030);
    // SetProperties writes to the back page; GetLeft reads the fore page, which keeps 0 until Flip
    // swaps the pages.
    layer->SetProperties({{"left", "10"}});
    EXPECT_EQ(layer->GetLeft(), 0.0f);
    EXPECT_EQ(layer->GetBackPage()->GetLeft(), 10.0f);
    layer->Flip();
    EXPECT_EQ(layer->GetLeft(), 10.0f);

    auto text = std::make_shared<CDisplayObject>();
    // A single-page layer built around an existing display object reports KIND_OBJECT, and its
    // back page is that same object, so properties land on it at once.
    auto single = std::make_shared<CQuenlowLayer>(true, window.renderer, images.cache, text);
    EXPECT_EQ(single->GetKind(), CLayerSet::KIND_OBJECT);
    single->SetProperties({{"left", "5"}});
    EXPECT_EQ(single->GetBackPage(), text);
    EXPECT_EQ(text->GetLeft(), 5.0f);
}

TEST_F(EngineLayerTest, EnumerationGivesFullDottedNamesOfTheBackPage) {
    auto root = Container();
    // A dotted name makes the missing layers on its path, so a.b.c also creates a and a.b, and the
    // enumeration lists them as well.
    root->AddChild("a.b.c", Solid(0xFF000000));
    root->AddChild("a.d", Solid(0xFF000000));
    root->AddChild("e", Solid(0xFF000000));
    LayerPropertyMap all;
    root->EnumerateAllProperties("", all);
    std::vector<std::string> names;
    for (const auto& entry : all) names.push_back(entry.first);
    // The names come out sorted, each parent before its children.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a.b", "a.b.c", "a.d", "e"}));
    LayerPropertyMap below;
    // A prefix starts the walk at that layer and takes it and everything below it; the map's
    // values are the layers themselves.
    root->EnumerateAllProperties("a.b", below);
    ASSERT_EQ(below.size(), 2u);
    EXPECT_EQ(below.begin()->first, "a.b");
    EXPECT_EQ(below.rbegin()->first, "a.b.c");
    EXPECT_EQ(below["a.b.c"], root->FindChild("a.b.c"));
    LayerPropertyMap none;
    // An unknown prefix adds nothing and is no error.
    root->EnumerateAllProperties("missing", none);
    EXPECT_TRUE(none.empty());
}

// ---- tweens, movies, events ------------------------------------------------------------

TEST_F(EngineLayerTest, TweensAreStoppedFinishedAndStoppedWithTheLayer) {
    float value = -1;
    // Each call registers a new tween driving value from 0 to 100 and returns its id for the layer
    // to hold.
    auto make = [&] {
        return RegisterTween(std::make_unique<TTween<float>>([&](float v) { value = v; }, 0.0f, 100.0f, 1000, 0));
    };
    {
        auto layer = Solid(0xFF000000);
        layer->AddTween(make());
        // FinishTweens sets each tween to its end value, 100 here, and the layer forgets the ids.
        layer->FinishTweens();
        EXPECT_EQ(value, 100.0f);
        EXPECT_TRUE(layer->GetTweenIds().empty());
        value = -1;
        const std::int32_t id = make();
        layer->AddTween(id);
        layer->StopTweens();
        // The stopped tween no longer runs, so an update far past its end leaves value at -1.
        UpdateRegisteredTweens(5000);
        EXPECT_EQ(value, -1.0f);
        // This third tween is still on the layer when the layer goes out of scope at the closing
        // brace.
        layer->AddTween(make());
    }
    // The layer is gone: its tween was stopped and gives no value.
    UpdateRegisteredTweens(6000);
    UpdateRegisteredTweens(6500);
    EXPECT_EQ(value, -1.0f);
}

namespace {

// Stands in for a video player: Open always fails, Update counts its calls, and IsPlaying returns
// a flag the test can switch.
class FakeVideo : public IVideoLayer {
public:
    bool Open(std::shared_ptr<ISurface>, std::shared_ptr<CFile>, bool) override { return false; }
    void Update() override { ++updates; }
    bool IsPlaying() override { return playing; }
    void SetDelayMargin(int) override {}
    int updates = 0;
    bool playing = true;
};

}  // namespace

TEST_F(EngineLayerTest, AMovieUpdatesBeforeEachDrawAndKeepsItsParentDirty) {
    auto video = std::make_shared<FakeVideo>();
    // The player is passed as the fourth argument; in this test, drawing the layer is what calls
    // the player's Update.
    auto movie = std::make_shared<CQuenlowLayer>(window.renderer, images.cache, window.renderer->CreateLayer(), video);
    movie->SetSurface(SolidSurface(4, 4, ISurface::PIXEL_BITS_ARGB, 0xFF00FF00));
    auto root = Container();
    root->AddChild("m", movie);
    root->Flip();
    movie->Draw(kIdentity, 1);
    EXPECT_EQ(video->updates, 1);
    // A drawn movie leaves its parent dirty; a back-page draw also updates the player and leaves
    // the movie itself dirty.
    EXPECT_TRUE(root->IsDirty(false));
    movie->DrawBack(kIdentity, 1);
    EXPECT_EQ(video->updates, 2);
    EXPECT_TRUE(movie->IsDirty(false));
    EXPECT_TRUE(movie->IsVideoPlaying());
    video->playing = false;
    // IsVideoPlaying follows the player's own answer, and a layer with no player is neither
    // playing nor dirty.
    EXPECT_FALSE(movie->IsVideoPlaying());
    EXPECT_FALSE(Solid(0)->IsVideoPlaying());
    EXPECT_FALSE(Solid(0)->IsDirty(false));
}

TEST_F(EngineLayerTest, DragSuspensionSwitchesOnlyWhatWasDraggable) {
    auto root = Container();
    auto dragged = Solid(0xFF000000);
    auto still = Solid(0xFF000000);
    dragged->SetDraggable(true);
    root->AddChild("g.dragged", dragged);
    root->AddChild("still", still);
    // The back page gets its own layer before the suspension.
    dragged->PrepareBackPage();
    // Suspending on the root reaches g.dragged under its intermediate layer and clears draggable
    // on both its fore and its back layer.
    root->SetDragSuspended(true);
    EXPECT_FALSE(dragged->GetDraggable());
    EXPECT_FALSE(dragged->GetBackLayer()->GetDraggable());
    root->SetDragSuspended(false);
    EXPECT_TRUE(dragged->GetDraggable());
    EXPECT_TRUE(dragged->GetBackLayer()->GetDraggable());
    // still was never draggable, and lifting the suspension does not switch it on.
    EXPECT_FALSE(still->GetDraggable());
}

TEST_F(EngineLayerTest, HandlerSwitchReachesTheWholeSubtree) {
    auto root = Container();
    auto a = Solid(0), b = Solid(0);
    root->AddChild("a", a);
    root->Flip();
    root->AddChild("x.b", b);  // only on the back page
    // Disabling clicks on the root reaches a child on the fore page and one added to the back page
    // alone, and leaves other events such as rollover enabled.
    root->SetHandlerEnabled(ILayer::EVENT_CLICK, false);
    EXPECT_FALSE(a->IsHandlerEnabled(ILayer::EVENT_CLICK));
    EXPECT_FALSE(b->IsHandlerEnabled(ILayer::EVENT_CLICK));
    EXPECT_TRUE(a->IsHandlerEnabled(ILayer::EVENT_ROLLOVER));
}

// ---- image uses ---------------------------------------------------------------------------

TEST_F(EngineLayerTest, EveryGetIsReleasedOnceWhenTheLayerGoes) {
    images.Solid("pic.png", 4, 4, 0xFF112233);
    images.Solid("small.png", 2, 2, 0xFF000000, ISurface::PIXEL_BITS_8);
    // other keeps a second use of pic.png, so once the inner layer goes one use must remain rather
    // than the entry vanishing.
    auto other = ImageLayer("pic.png");
    {
        auto layer = ImageLayer("pic.png");
        EXPECT_EQ(Uses("pic.png"), 2);
        // Changed before a flip: the back page shares the image.
        layer->SetProperties({{"left", "3"}});
        // The fore and back layers now differ yet show one image; the count after the block drops
        // by one only, so a shared image is released once, not once per page.
        ASSERT_NE(layer->GetBackLayer(), layer->GetForeLayer());
        // A mask of the wrong size is refused but was loaded for the layer.
        layer->SetMask(layer->LoadImage("small.png"));
        EXPECT_FALSE(layer->GetMask());
        EXPECT_EQ(Uses("small.png"), 1);
    }
    // The block's end destroys layer: its pic.png use and the refused mask's use are both
    // released, and a name with no uses left leaves the in-use map.
    EXPECT_EQ(Uses("pic.png"), 1);
    EXPECT_EQ(Uses("small.png"), 0);
    EXPECT_EQ(images.cache->GetInUse().count("small.png"), 0u);
    // Two frames of one image were two uses.
    {
        // An animation layer wrapped by a CQuenlowLayer; each frame is a renderer layer whose
        // image is loaded through holder, so holder owns those uses.
        auto animation = std::make_shared<CAnimationLayer>();
        auto holder = std::make_shared<CQuenlowLayer>(window.renderer, images.cache, std::shared_ptr<ILayer>(animation));
        // Key 0 starts the frame list and key 100 adds a second frame.
        for (std::uint32_t key : {0u, 100u}) {
            auto frame = window.renderer->CreateLayer();
            frame->SetSurface(holder->LoadImage("pic.png"));
            if (key == 0)
                animation->SetFrames(frame);
            else
                animation->SetFrame(frame, key);
        }
        // One use from other plus one for each of the two frames.
        EXPECT_EQ(Uses("pic.png"), 3);
        // A full copy shares the uses: they go with the last copy.
        auto copy = std::dynamic_pointer_cast<CQuenlowLayer>(holder->Clone(true));
        holder.reset();
        EXPECT_EQ(Uses("pic.png"), 3);
    }
    // With the copy also gone, both frame uses are released and only other's use remains.
    EXPECT_EQ(Uses("pic.png"), 1);
}

// ---- filters ------------------------------------------------------------------------------

namespace {

// Fills every byte of each 4-byte pixel, alpha included, from a seeded Mersenne Twister, so one
// seed always yields the same picture.
std::shared_ptr<ISurface> RandomSurface(int w, int h, std::uint32_t seed) {
    auto s = std::make_shared<CSurface>();
    s->Create(w, h, ISurface::PIXEL_BITS_ARGB, 0);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x) s->GetRow(y)[x] = static_cast<std::uint8_t>(random());
    return s;
}

}  // namespace

TEST_F(EngineLayerTest, NegativeEqualsImageMagick) {
    const std::string convert = ImageMagickConvert();
    // Skipped rather than failed when ImageMagick's convert cannot be found.
    if (convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
    auto surface = RandomSurface(37, 23, 7);
    // The input is saved before filtering because the filter changes the surface in place.
    WritePam(images.dir / "in.pam", FromSurface(*surface, true));
    auto layer = Container();
    // An empty string is the success result of ApplyFilter.
    EXPECT_EQ(layer->ApplyFilter(surface, {{"mode", "negative"}}), "");
    // -channel RGB negates only the colour, so the byte comparison passes only if the layer's
    // filter also leaves alpha unchanged.
    Shell(convert + " " + images.dir / "in.pam" + " -channel RGB -negate " + images.dir / "out.pam");
    PamImage expected;
    ASSERT_TRUE(ReadPam(images.dir / "out.pam", expected));
    EXPECT_EQ(FromSurface(*surface, true).bgra, expected.bgra);
}

TEST_F(EngineLayerTest, GrayAndSepiaMatchASinglePrecisionOracle) {
    const int w = 64, h = 16;
    auto gray = RandomSurface(w, h, 11);
    gray->GetRow(0)[0] = gray->GetRow(0)[1] = gray->GetRow(0)[2] = 255;  // white
    gray->GetRow(0)[4] = gray->GetRow(0)[5] = gray->GetRow(0)[6] = 128;  // mid grey
    auto sepia = std::make_shared<CSurface>();
    sepia->Create(w, h, ISurface::PIXEL_BITS_ARGB, 0);
    // The sepia surface gets the same bytes, special pixels included, so both filters start from
    // the one input file.
    for (int y = 0; y < h; ++y) std::memcpy(sepia->GetRow(y), gray->GetRow(y), w * 4);
    const std::string input = SurfaceBytes(*gray);
    WriteFile(images.dir / "in.bin", input);
    // Every product and sum rounded to single precision, in the same order.
    WriteFile(images.dir / "oracle.py", R"(import struct, sys
def f(x): return struct.unpack('f', struct.pack('f', x))[0]
data = open(sys.argv[1], 'rb').read()
gray = bytearray(data); sepia = bytearray(data)
for i in range(0, len(data), 4):
    b, g, r = data[i], data[i + 1], data[i + 2]
    y = f(f(f(f(0.586611) * g) + f(f(0.298912) * r)) + f(f(0.114478) * b))
    gray[i] = gray[i + 1] = gray[i + 2] = int(y)
    sepia[i + 2] = int(f(y * 240)) >> 8
    sepia[i + 1] = int(f(y * 200)) >> 8
    sepia[i] = int(f(y * 145)) >> 8
open(sys.argv[2], 'wb').write(bytes(gray)); open(sys.argv[3], 'wb').write(bytes(sepia))
)");
    // The oracle reads each pixel's bytes as blue, green, red, alpha; sepia scales the unrounded
    // grey value, not the stored byte.
    Shell(Python() + " " + images.dir / "oracle.py" + " " + images.dir / "in.bin " + images.dir / "gray.bin " +
          images.dir / "sepia.bin");
    auto layer = Container();
    EXPECT_EQ(layer->ApplyFilter(gray, {{"mode", "gray"}}), "");
    EXPECT_EQ(layer->ApplyFilter(sepia, {{"mode", "sepia"}}), "");
    // Byte-for-byte equality, so any change in the order or precision of the filter's arithmetic
    // shows up here.
    EXPECT_EQ(SurfaceBytes(*gray), ReadFile(images.dir / "gray.bin"));
    EXPECT_EQ(SurfaceBytes(*sepia), ReadFile(images.dir / "sepia.bin"));
    EXPECT_EQ(PixelOf(*gray, 0, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(PixelOf(*gray, 1, 0) & 0xFFFFFF, 0x808080u);
    // For white, 255 × 240 = 61200 and 61200 >> 8 = 239, 51000 >> 8 = 199, 36975 >> 8 = 144; for
    // grey 128, 30720 >> 8 = 120, 25600 >> 8 = 100, 18560 >> 8 = 72.
    EXPECT_EQ(PixelOf(*sepia, 0, 0) & 0xFFFFFF, 0xEFC790u);  // 239, 199, 144
    EXPECT_EQ(PixelOf(*sepia, 1, 0) & 0xFFFFFF, 0x786448u);  // 120, 100, 72
}

TEST_F(EngineLayerTest, AddAndMultiplyColours) {
    auto layer = Container();
    struct Case {
        const char* mode;
        const char* color;
        std::uint32_t pixel;
        std::uint32_t expected;
    } cases[] = {
        {"add", "404040", 0x802010D0, 0xFF6050FF},      // six digits: opaque, per byte saturated
        {"add", "0x404040", 0x802010D0, 0xFF6050FF},    // 0x and eight characters: opaque
        {"add", "0X00404040", 0x802010D0, 0x806050FF},  // ten characters: the alpha byte given, 0
        {"add", "10000001", 0xFFFFFFFF, 0xFFFFFFFF},    // no carry between bytes
        {"multiply", "ffffff", 0x80FFFFFF, 0x80FEFEFE}, // 255 x 255 gives 254; alpha stays
        {"multiply", "800040", 0x40FF80FF, 0x407F003F},
    };
    // Worked add: 404040 on 0x802010D0 gives red 0x20 + 0x40 = 0x60, green 0x50, blue 0xD0 + 0x40
    // = 0x110 capped at 0xFF, alpha 0xFF. The multiply cases fit a product shifted right by 8:
    // 0xFF × 0x80 = 32640 >> 8 = 0x7F, 0xFF × 0x40 = 16320 >> 8 = 0x3F.
    for (const auto& c : cases) {
        auto s = SolidSurface(3, 2, ISurface::PIXEL_BITS_ARGB, c.pixel);
        EXPECT_EQ(layer->ApplyFilter(s, {{"mode", c.mode}, {"color", c.color}}), "");
        // Pixel (2, 1) is the last of the 3 by 2 surface, which shows the filter ran over all of
        // it.
        EXPECT_EQ(PixelOf(*s, 2, 1), c.expected) << c.mode << " " << c.color;
    }
    // An unknown mode changes nothing and is no error.
    auto s = SolidSurface(2, 2, ISurface::PIXEL_BITS_ARGB, 0x12345678);
    EXPECT_EQ(layer->ApplyFilter(s, {{"mode", "sharpen"}}), "");
    EXPECT_EQ(PixelOf(*s, 1, 1), 0x12345678u);
}

TEST_F(EngineLayerTest, AnEightBitSurfaceIsRefusedUntouched) {
    auto layer = Container();
    auto grey = SolidSurface(5, 3, ISurface::PIXEL_BITS_8, 0x77);
    // Even blend, which has no file here, reports kLayerNoPixels rather than a missing image, and
    // all 15 bytes (5 × 3 at one byte per pixel) stay 0x77.
    for (const char* mode : {"negative", "gray", "sepia", "add", "multiply", "blend"}) {
        EXPECT_EQ(layer->ApplyFilter(grey, {{"mode", mode}, {"color", "ffffff"}}), kLayerNoPixels) << mode;
        EXPECT_EQ(SurfaceBytes(*grey), std::string(15, '\x77')) << mode;
    }
    images.Solid("grey.png", 5, 3, 0x77, ISurface::PIXEL_BITS_8);
    auto shown = ImageLayer("grey.png");
    EXPECT_EQ(shown->Edit({{"mode", "negative"}}), kLayerNoPixels);
    // No copy was made and the use stays with the layer.
    EXPECT_EQ(Uses("grey.png"), 1);
}

TEST_F(EngineLayerTest, BlendDrawsACachedImageAtAPlace) {
    images.Solid("stamp.png", 4, 4, 0xFF0000FF, ISurface::PIXEL_BITS_RGB);
    auto layer = Container();
    auto target = SolidSurface(8, 8, ISurface::PIXEL_BITS_ARGB, 0xFF000000);
    // The 4 by 4 stamp at left 6, top -2 spans x 6 to 9 and y -2 to 1; clipped to the 8 by 8
    // target only x 6 to 7, y 0 to 1 change, which the four probes check from inside and just
    // outside.
    EXPECT_EQ(layer->ApplyFilter(target, {{"mode", "blend"}, {"file", "stamp.png"}, {"left", "6"}, {"top", "-2"}}),
              "");
    EXPECT_EQ(PixelOf(*target, 6, 0), 0xFF0000FFu);
    EXPECT_EQ(PixelOf(*target, 7, 1), 0xFF0000FFu);
    EXPECT_EQ(PixelOf(*target, 5, 0), 0xFF000000u);
    EXPECT_EQ(PixelOf(*target, 6, 2), 0xFF000000u);
    // The blend leaves no use behind.
    EXPECT_EQ(Uses("stamp.png"), 0);
    // Wholly outside: nothing changes, still a success.
    EXPECT_EQ(layer->ApplyFilter(target, {{"mode", "blend"}, {"file", "stamp.png"}, {"left", "100"}}), "");
    // A file the cache cannot load is the one failure reported here.
    EXPECT_EQ(layer->ApplyFilter(target, {{"mode", "blend"}, {"file", "missing.png"}}), kImageNotFound);
}

// ---- the layer edit ---------------------------------------------------------------------------

TEST_F(EngineLayerTest, EditingASharedImageChangesAPrivateCopyOnly) {
    images.Solid("pic.png", 4, 4, 0xFF204060);
    auto a = ImageLayer("pic.png");
    auto b = ImageLayer("pic.png");
    auto original = a->GetSurface();
    a->SetMask(a->LoadImage("pic_mask.png"));  // none: no mask
    // a and b share one cached surface, so the edit works on a private copy: 0x20, 0x40 and 0x60
    // negate to 0xDF, 0xBF and 0x9F.
    EXPECT_EQ(a->Edit({{"mode", "negative"}}), "");
    EXPECT_NE(a->GetSurface(), original);
    EXPECT_EQ(PixelOf(*a->GetSurface(), 0, 0), 0xFFDFBF9Fu);
    EXPECT_EQ(PixelOf(*b->GetSurface(), 0, 0), 0xFF204060u);
    // a gave back its use of the cached image when it took the copy, which leaves only b's.
    EXPECT_EQ(Uses("pic.png"), 1);
    // The next load of the file sees the original pixels.
    auto again = images.cache->Get("pic.png");
    EXPECT_EQ(PixelOf(*again, 0, 0), 0xFF204060u);
    images.cache->Release(again.get());
    // Editing the copy again works in place.
    auto copy = a->GetSurface();
    // The private copy is a's alone, so a second negation changes it in place and brings the pixel
    // back to the original.
    EXPECT_EQ(a->Edit({{"mode", "negative"}}), "");
    EXPECT_EQ(a->GetSurface(), copy);
    EXPECT_EQ(PixelOf(*copy, 0, 0), 0xFF204060u);
}

TEST_F(EngineLayerTest, EditingAnImageNobodyElseShowsLeavesTheCache) {
    images.Solid("pic.png", 4, 4, 0xFF204060);
    auto a = ImageLayer("pic.png");
    auto surface = a->GetSurface();
    // With a as the only user the surface itself is edited, and it leaves both the in-use and the
    // cached maps, so a later Get loads the file afresh instead of returning the edited pixels.
    EXPECT_EQ(a->Edit({{"mode", "negative"}}), "");
    EXPECT_EQ(a->GetSurface(), surface);
    EXPECT_EQ(PixelOf(*surface, 0, 0), 0xFFDFBF9Fu);
    EXPECT_EQ(images.cache->GetInUse().count("pic.png"), 0u);
    EXPECT_EQ(images.cache->GetCached().count("pic.png"), 0u);
    auto fresh = images.cache->Get("pic.png");
    EXPECT_NE(fresh, surface);
    EXPECT_EQ(PixelOf(*fresh, 0, 0), 0xFF204060u);
    images.cache->Release(fresh.get());
    // The layer gives back nothing more when it goes.
    a.reset();
    EXPECT_EQ(images.cache->GetInUse().count("pic.png"), 0u);
}

TEST_F(EngineLayerTest, EditKeepsTheMaskOfACopiedImage) {
    images.Solid("pic.png", 4, 4, 0xFF204060, ISurface::PIXEL_BITS_RGB);
    images.Solid("mask.png", 4, 4, 0x80, ISurface::PIXEL_BITS_8);
    auto a = ImageLayer("pic.png");
    auto b = ImageLayer("pic.png");
    // The mask is 8-bit and the same 4 by 4 size as the picture, so it is accepted, unlike the 2
    // by 2 mask refused earlier.
    a->SetMask(a->LoadImage("mask.png"));
    ASSERT_TRUE(a->GetMask());
    EXPECT_EQ(a->Edit({{"mode", "negative"}}), "");
    // The copy made because b shares pic.png must carry the mask over.
    EXPECT_TRUE(a->GetMask());
}

namespace {

// A surface whose pixels were given up (loaded economized).
class EconomizedSurface : public CSurface {
public:
    // While economized, rows are unavailable and GetRow returns null, which the layer reports as
    // having no pixels.
    std::uint8_t* GetRow(int y) override { return economized ? nullptr : CSurface::GetRow(y); }
    void Economize() override { economized = true; }
    // Starts economized, so a surface made directly already reads as one whose pixels are gone.
    bool economized = true;
};

}  // namespace

TEST_F(EngineLayerTest, EditErrors) {
    auto empty = std::make_shared<CQuenlowLayer>(window.renderer, images.cache, window.renderer->CreateLayer());
    // A layer with no surface set gets kLayerNoSurface.
    EXPECT_EQ(empty->Edit({{"mode", "negative"}}), kLayerNoSurface);
    auto economized = std::make_shared<EconomizedSurface>();
    economized->Create(2, 2, ISurface::PIXEL_BITS_ARGB, 0);
    empty->SetSurface(economized);
    // A surface that exists but gives no rows gets kLayerNoPixels.
    EXPECT_EQ(empty->Edit({{"mode", "negative"}}), kLayerNoPixels);
    // The blend of an image that another layer loaded economized.
    images.Solid("stamp.png", 2, 2, 0xFF000000);
    class EconomizingRenderer : public CGdiRenderer {
    public:
        // Surfaces from this renderer start with their pixels, so the cache can load stamp.png
        // before Economize drops them.
        std::shared_ptr<ISurface> CreateSurface() override {
            auto s = std::make_shared<EconomizedSurface>();
            s->economized = false;
            return s;
        }
    };
    auto renderer = std::make_shared<EconomizingRenderer>();
    // A separate cache, so the economized image is the one blend finds under stamp.png.
    auto cache = std::make_shared<CSurfaceManager>(renderer, images.loaders, 0);
    auto shown = cache->Get("stamp.png");
    ASSERT_TRUE(shown);
    shown->Economize();
    CQuenlowLayer layer(window.renderer, cache);
    auto target = SolidSurface(2, 2, ISurface::PIXEL_BITS_ARGB, 0);
    EXPECT_EQ(layer.ApplyFilter(target, {{"mode", "blend"}, {"file", "stamp.png"}}), kImageEconomized);
    // The failed blend leaves the count at the one use Get made, so it holds no use of its own
    // afterwards.
    EXPECT_EQ(cache->UseCount(shown.get()), 1);
}

TEST_F(EngineLayerTest, AnimationFramesAreEditedOneByOne) {
    images.Solid("f.png", 2, 2, 0xFF000000);
    auto animation = std::make_shared<CAnimationLayer>();
    auto holder = std::make_shared<CQuenlowLayer>(window.renderer, images.cache, std::shared_ptr<ILayer>(animation));
    auto first = window.renderer->CreateLayer();
    first->SetSurface(holder->LoadImage("f.png"));
    auto second = window.renderer->CreateLayer();  // no surface
    animation->SetFrames(first);
    animation->SetFrame(second, 100);
    // The edit goes frame by frame: the first frame is negated before the empty second frame stops
    // it, so the error leaves the animation partly edited.
    EXPECT_EQ(holder->Edit({{"mode", "negative"}}), kAnimationNoSurface);
    EXPECT_EQ(PixelOf(*first->GetSurface(), 0, 0), 0xFFFFFFFFu);  // already filtered
    auto economized = std::make_shared<EconomizedSurface>();
    economized->Create(2, 2, ISurface::PIXEL_BITS_ARGB, 0);
    second->SetSurface(economized);
    EXPECT_EQ(holder->Edit({{"mode", "negative"}}), kAnimationNoPixels);
    // An end marker ends the edit before the frames behind it.
    animation->SetFrame(nullptr, 50);
    // With the end marker at 50, the economized frame at 100 is never reached and the edit
    // succeeds.
    EXPECT_EQ(holder->Edit({{"mode", "negative"}}), "");
}

// ---- colour key ---------------------------------------------------------------------------------

namespace {

// Every renderer that makes layers must keep a colour-keyed image intact:
// the GPU back end adds its factory to this list.
struct RendererCase {
    const char* name;
    // A renderer, and in keep what must outlive it; null to skip.
    std::function<std::shared_ptr<IGraphicsRenderer>(std::shared_ptr<void>& keep)> make;
};

class ColorKeyTest : public ::testing::TestWithParam<RendererCase> {};

}  // namespace

TEST_P(ColorKeyTest, AColourKeyedLayerNeverWritesIntoItsImage) {
    std::shared_ptr<void> keep;
    // A renderer that cannot start here makes the test skip rather than fail; keep is declared
    // first, so it is destroyed after the renderer and the image folder.
    auto renderer = GetParam().make(keep);
    if (!renderer) GTEST_SKIP() << "no " << GetParam().name << " renderer here";
    ImageFolder images(renderer);
    auto picture = SolidSurface(8, 8, ISurface::PIXEL_BITS_RGB, 0xFF00FF00);
    // Index 0 is the first byte of the first pixel, so that pixel no longer matches the key colour
    // exactly.
    picture->GetRow(0)[0] = 0x40;  // one pixel differs from the key
    images.Write("keyed.png", picture);
    auto layer = std::make_shared<CQuenlowLayer>(renderer, images.cache, renderer->CreateLayer());
    layer->SetSurface(layer->LoadImage("keyed.png"));
    // other shows the same cached image, so a write by the keyed layer into the shared surface
    // would show in other's bytes.
    auto other = std::make_shared<CQuenlowLayer>(renderer, images.cache, renderer->CreateLayer());
    other->SetSurface(other->LoadImage("keyed.png"));
    // Blend mode 3 and key 0x00FF00, the colour of every pixel but one.
    layer->SetBlendMode(3);
    layer->SetColorKey(0x00FF00);
    const std::string before = SurfaceBytes(*layer->GetSurface());
    // Two full frames, each drawing the keyed layer and then other shifted 10 pixels right.
    for (int frame = 0; frame < 2; ++frame) {
        renderer->BeginFrame();
        renderer->Clear();
        layer->Draw(kIdentity, 1);
        other->Draw(CMatrix2D(1, 0, 10, 0, 1, 0), 1);
        renderer->EndFrame();
    }
    EXPECT_EQ(SurfaceBytes(*other->GetSurface()), before);
    layer.reset();
    other.reset();
    // With both layers gone, a fresh Get must still give the untouched bytes, so neither the
    // shared surface nor what the cache keeps was changed.
    auto next = images.cache->Get("keyed.png");
    ASSERT_TRUE(next);
    EXPECT_EQ(SurfaceBytes(*next), before);
    images.cache->Release(next.get());
}

// Each case stores its window in keep so it outlives the renderer for the whole test; the software
// case gives null when the window failed and the GPU case when no GL context is available. Test
// names come from each case's name.
INSTANTIATE_TEST_SUITE_P(
    Renderers, ColorKeyTest,
    ::testing::Values(RendererCase{"software",
                                   [](std::shared_ptr<void>& keep) -> std::shared_ptr<IGraphicsRenderer> {
                                       auto window = std::make_shared<GdiWindow>(32, 32);
                                       keep = window;
                                       return window->failed ? nullptr : window->renderer;
                                   }},
                      RendererCase{"gpu",
                                   [](std::shared_ptr<void>& keep) -> std::shared_ptr<IGraphicsRenderer> {
                                       auto window = std::make_shared<GlWindow>(32, 32);
                                       keep = window;
                                       return window->Ok() ? window->MakeRenderer() : nullptr;
                                   }}),
                         [](const ::testing::TestParamInfo<RendererCase>& info) { return info.param.name; });
