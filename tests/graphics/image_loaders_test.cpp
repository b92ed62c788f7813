/*
 * Tests how CImageLoaders picks a loader for a file: first by matching extension, then by trying
 * every loader in the order they were added, and, for a name that fails or doesn't open, by
 * appending each registered extension in turn. FakeLoader writes every attempt into the fixture's
 * calls_ vector, so each test compares the exact sequence of tags and paths. The fixture moves
 * into a fresh temporary directory and clears the pack lookup caches around each test, so relative
 * names resolve to the files written there. The last test uses the real PNG, JPEG and PSD loaders
 * behind the pack file factory.
 */
#include "graphics/image_loaders.h"

#include <gtest/gtest.h>

#include "foundation/pack_file.h"
#include "foundation/text_mode.h"
#include "graphics/jpg.h"
#include "graphics/png.h"
#include "graphics/psd_loader.h"
#include "image_test_support.h"
#include "support/pack_writer.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// A loader that records each attempt as "tag:path" and decodes files whose
// contents equal its tag.
class FakeLoader : public IImageLoader {
public:
    FakeLoader(std::string tag, std::vector<std::string> extensions, std::vector<std::string>& calls)
        : tag_(std::move(tag)), extensions_(std::move(extensions)), calls_(calls) {}
    void GetExtensions(std::vector<std::string>& extensions) override { extensions = extensions_; }
    // Records the attempt before reading, so failed tries show up too, and seeks to the start
    // because one CFile is handed to loader after loader. Returns true, meaning failure, unless
    // the first up to 16 bytes equal the tag exactly; on a match it returns Create's result, false
    // on success.
    bool Load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) override {
        calls_.push_back(tag_ + ":" + file->GetPath());
        file->Seek(0, 0);
        char buffer[16] = {};
        const std::int32_t got = file->Read(buffer, sizeof buffer);
        // A negative read count is treated as nothing read, so an unreadable file compares as
        // empty and is refused.
        if (std::string(buffer, got > 0 ? got : 0) != tag_) return true;
        return surface->Create(1, 1, ISurface::PIXEL_BITS_8, 0);
    }

private:
    std::string tag_;
    std::vector<std::string> extensions_;
    // A reference into the fixture's vector, so a FakeLoader must not outlive the fixture that
    // owns calls_.
    std::vector<std::string>& calls_;
};

class ImageLoadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before any file is written or loaded, since the tests use names relative to
        // the temporary directory.
        cwd_ = std::make_unique<ScopedCurrentDir>(dir_.Path());
        ClearPackLookupCaches();
        loaders_ = std::make_shared<CImageLoaders>(std::make_shared<CFileFactory>());
        loaders_->Add(std::make_shared<FakeLoader>("png", std::vector<std::string>{"png", "PNG"}, calls_));
        loaders_->Add(std::make_shared<FakeLoader>("jpg", std::vector<std::string>{"jpg", "jpeg", "JPG", "JPEG"}, calls_));
        loaders_->Add(std::make_shared<FakeLoader>("psd", std::vector<std::string>{"psd", "PSD"}, calls_));
    }
    void TearDown() override {
        ClearPackLookupCaches();
        cwd_.reset();
    }

    TempDir dir_;
    std::unique_ptr<ScopedCurrentDir> cwd_;
    std::vector<std::string> calls_;
    std::shared_ptr<CImageLoaders> loaders_;
};

}  // namespace

TEST_F(ImageLoadersTest, AddKeepsOneOfEachLoader) {
    CImageLoaders loaders(std::make_shared<CFileFactory>());
    auto loader = std::make_shared<FakeLoader>("a", std::vector<std::string>{}, calls_);
    // Add returns true for refusal: a null loader is refused, while adding the same loader twice
    // returns false both times yet keeps a single entry.
    EXPECT_TRUE(loaders.Add(nullptr));
    EXPECT_FALSE(loaders.Add(loader));
    EXPECT_FALSE(loaders.Add(loader));
    EXPECT_EQ(loaders.GetLoaders().size(), 1u);
    std::vector<std::string> extensions = {"keep"};
    // A loader with no extensions adds nothing, and GetExtensions leaves entries already in the
    // vector in place.
    loaders.GetExtensions(extensions);
    EXPECT_EQ(extensions, std::vector<std::string>{"keep"});
}

TEST_F(ImageLoadersTest, ChoosesByExtensionThenTriesEveryLoader) {
    WriteFile(dir_ / "a.PNG", "png");
    WriteFile(dir_ / "b.Png", "png");
    WriteFile(dir_ / "c.jpg", "psd");  // a PSD under a JPEG name
    struct Case {
        const char* name;
        std::vector<std::string> calls;
    } cases[] = {
        {"a.PNG", {"png:a.PNG"}},
        {"b.Png", {"png:b.Png"}},  // no loader lists "Png": every loader, PNG first
        {"c.jpg", {"jpg:c.jpg", "png:c.jpg", "jpg:c.jpg", "psd:c.jpg"}},
    };
    // For c.jpg the jpg loader fails on the content psd, so every loader is then tried in Add
    // order, jpg a second time, until psd succeeds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        auto surface = std::make_shared<CSurface>();
        // LoadFile returns false on success, and width 1 confirms the surface came from the
        // succeeding FakeLoader's 1 x 1 Create.
        EXPECT_FALSE(loaders_->LoadFile(surface, c.name));
        EXPECT_EQ(calls_, c.calls);
        EXPECT_EQ(surface->GetWidth(), 1);
    }
}

TEST_F(ImageLoadersTest, MissingNamesAreTriedWithEachExtension) {
    WriteFile(dir_ / "bg.jpeg", "not an image");
    WriteFile(dir_ / "bg.PSD", "psd");
    auto surface = std::make_shared<CSurface>();
    // Only extensions that open a file produce a call, and each such file is tried only by the
    // loader that lists that extension.
    EXPECT_FALSE(loaders_->LoadFile(surface, "bg"));
    // File names match case-insensitively, as on Windows: bg.JPEG opens
    // bg.jpeg again, and bg.psd opens bg.PSD.
    EXPECT_EQ(calls_, (std::vector<std::string>{"jpg:bg.jpeg", "jpg:bg.JPEG", "psd:bg.psd"}));

    // A file that opens but that no loader decodes is tried the same way.
    WriteFile(dir_ / "x.png", "garbage");
    WriteFile(dir_ / "x.png.JPG", "jpg");
    calls_.clear();
    EXPECT_FALSE(loaders_->LoadFile(surface, "x.png"));
    // x.png opens but fails with png, then with every loader; only then are extensions appended,
    // and since x.png.png and x.png.PNG don't open, the first that does is x.png.jpg, matching
    // x.png.JPG.
    EXPECT_EQ(calls_, (std::vector<std::string>{"png:x.png", "png:x.png", "jpg:x.png", "psd:x.png", "jpg:x.png.jpg"}));

    calls_.clear();
    // A name that opens under no extension is refused without calling any loader.
    EXPECT_TRUE(loaders_->LoadFile(surface, "nothing"));
    EXPECT_TRUE(calls_.empty());
}

TEST_F(ImageLoadersTest, LoadTriesLoadersInOrder) {
    WriteFile(dir_ / "f", "psd");
    auto file = std::make_shared<CFile>();
    ASSERT_FALSE(file->Open("f"));
    EXPECT_FALSE(loaders_->Load(std::make_shared<CSurface>(), file));
    // With an open file and no name to match, Load tries loaders in Add order and stops at psd,
    // the first to succeed.
    EXPECT_EQ(calls_, (std::vector<std::string>{"png:f", "jpg:f", "psd:f"}));
}

// The real loaders behind the engine's file factory: pack entries and loose
// files (a loose file wins), names with and without extensions.
TEST_F(ImageLoadersTest, RealLoadersThroughPacks) {
    auto png = std::make_shared<CPng>();
    auto pixel = [&](std::uint32_t colour) {
        auto surface = std::make_shared<CSurface>();
        surface->Create(2, 2, ISurface::PIXEL_BITS_RGB, 0);
        surface->Fill(colour);
        CPng::CBuffer out(64);
        EXPECT_FALSE(png->Save(surface, out, -1));
        return std::string(reinterpret_cast<const char*>(out.data.get()), out.size);
    };
    // Each entry is a 2 x 2 PNG of one colour, so the pixel at 1,1 shows which copy was read;
    // both.png exists in the pack and loose with different colours.
    WriteFile(dir_ / "root.pfs", BuildPack({{"cg\\packed.png", pixel(0xFF102030)}, {"cg\\both.png", pixel(0xFF405060)}}));
    RunCommand("mkdir -p " + ShellQuote(dir_ / "cg"));
    WriteFile(dir_ / "cg/both.png", pixel(0xFF708090));
    // Cleared again because root.pfs was written after SetUp had already cleared the caches.
    ClearPackLookupCaches();
    CImageLoaders loaders(std::make_shared<CQuenlowPackFileFactory>());
    loaders.Add(png);
    loaders.Add(std::make_shared<CJpg>());
    loaders.Add(std::make_shared<CPsdLoader>());
    struct Case {
        const char* name;
        std::uint32_t colour;
    } cases[] = {{"cg\\packed.png", 0xFF102030}, {"cg\\packed", 0xFF102030}, {"cg/both.png", 0xFF708090}, {"cg\\both", 0xFF708090}};
    // cg\\both, with a backslash and no extension, still gets the loose file's colour, so the
    // loose copy wins after an extension is appended too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto surface = std::make_shared<CSurface>();
        ASSERT_FALSE(loaders.LoadFile(surface, c.name));
        EXPECT_EQ(surface->GetPixel({1, 1}), c.colour);
    }
    LogCapture log;
    // A name found neither loose nor in the pack, with or without extensions, is refused; the
    // capture collects whatever error it logs.
    EXPECT_TRUE(loaders.LoadFile(std::make_shared<CSurface>(), "cg\\missing"));
}
