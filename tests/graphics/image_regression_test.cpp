// Files that once made an image loader allocate far beyond what they hold
// (reported or found by fuzzing), kept in tests/data/regressions/FORMAT/:
// every one is refused with a logged error and makes no surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/file.h"
#include "graphics/jpg.h"
#include "graphics/png.h"
#include "graphics/psd_loader.h"
#include "image_test_support.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Lists one format's fixtures in sorted order so failures come in the same order on each run;
// directory_iterator throws when the directory is missing.
std::vector<std::filesystem::path> Fixtures(const char* format) {
    std::vector<std::filesystem::path> paths;
    const auto dir = std::filesystem::path(QUENLOW_SOURCE_DIR) / "tests" / "data" / "regressions" / format;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::shared_ptr<CFile> Open(const std::filesystem::path& path) {
    auto file = std::make_shared<CFile>();
    // Open returns false on success, so a fixture that fails to open is reported here.
    EXPECT_FALSE(file->Open(path.c_str()));
    return file;
}

void ExpectRefused(IImageLoader& loader, const char* format) {
    const auto fixtures = Fixtures(format);
    // An empty directory would pass every check below without testing anything, so it fails
    // outright.
    ASSERT_FALSE(fixtures.empty());
    for (const auto& path : fixtures) {
        SCOPED_TRACE(path.filename().string());
        LogCapture log;
        auto surface = std::make_shared<RecordingSurface>();
        // Load returns true when it refuses; each fixture must be refused before Create is called,
        // with Lock and Unlock balanced and at least one error logged.
        EXPECT_TRUE(loader.Load(surface, Open(path)));
        EXPECT_EQ(surface->creates, 0);
        EXPECT_EQ(surface->locks, 0);
        EXPECT_FALSE(log.errors.empty());
    }
}

}  // namespace

TEST(ImageRegressions, PngFilesAreRefusedWithoutASurface) {
    CPng png;
    ExpectRefused(png, "png");
    for (const auto& path : Fixtures("png")) {
        SCOPED_TRACE(path.filename().string());
        // Each fixture is also refused when no surface is given at all.
        EXPECT_TRUE(png.Load(nullptr, Open(path)));  // the header-only read too
    }
}

TEST(ImageRegressions, JpegFilesAreRefusedWithoutASurface) {
    CJpg jpg;
    ExpectRefused(jpg, "jpeg");
}

TEST(ImageRegressions, PsdFilesAreRefusedWithoutASurfaceOrLayer) {
    CPsdLoader psd;
    ExpectRefused(psd, "psd");
    for (const auto& path : Fixtures("psd")) {
        SCOPED_TRACE(path.filename().string());
        auto renderer = std::make_shared<CreateRecordingRenderer>();
        std::vector<CPsdLoader::CLayerImage> layers;
        int width = 0, height = 0;
        LogCapture log;
        // The layer reader must refuse each fixture as well, returning no layers, creating no
        // surface through the renderer and logging an error.
        EXPECT_TRUE(psd.LoadLayerImages(layers, width, height, Open(path), renderer));
        EXPECT_TRUE(layers.empty());
        EXPECT_EQ(renderer->Creates(), 0);
        EXPECT_FALSE(log.errors.empty());
    }
}
