#include "graphics/surface_manager.h"

#include <gtest/gtest.h>

#include <map>

#include "image_test_support.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

constexpr std::int64_t kGiB = std::int64_t(1) << 30;

// A surface that counts every pixel as a mebibyte, so that the cache's
// 64-bit arithmetic is exercised without allocating gigabytes.
class MebibyteSurface : public CSurface {
public:
    bool Create(int width, int height, PIXEL_BITS bits, std::uint32_t flags) override {
        creating_ = true;  // the memory surface allocates by GetByteSize
        const bool failed = CSurface::Create(width, height, bits, flags);
        creating_ = false;
        return failed;
    }
    std::int64_t GetByteSize() const override { return CSurface::GetByteSize() << (creating_ ? 0 : 20); }

private:
    bool creating_ = false;
};

class MebibyteRenderer : public SurfaceOnlyRenderer {
public:
    std::shared_ptr<ISurface> CreateSurface() override { return std::make_shared<MebibyteSurface>(); }
};

// Decodes files holding "width height" into 8-bit surfaces; counts loads.
class SizeLoader : public IImageLoader {
public:
    void GetExtensions(std::vector<std::string>& extensions) override { extensions.clear(); }
    bool Load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) override {
        char text[32] = {};
        file->Seek(0, 0);
        if (file->Read(text, sizeof text - 1) <= 0) return true;
        int width = 0, height = 0;
        if (std::sscanf(text, "%d %d", &width, &height) != 2) return true;
        ++loads[file->GetPath()];
        return surface->Create(width, height, ISurface::PIXEL_BITS_8, 0);
    }
    std::map<std::string, int> loads;
};

class SurfaceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = std::make_unique<ScopedCurrentDir>(dir_.Path());
        loaders_ = std::make_shared<CImageLoaders>(std::make_shared<CFileFactory>());
        loaders_->Add(loader_);
        // 4096 pixels of a mebibyte each: 4 GiB per image.
        for (const char* name : {"A", "B", "C", "D", "E"}) WriteFile(dir_ / name, "64 64");
        WriteFile(dir_ / "broken", "not an image");
    }
    std::unique_ptr<CSurfaceManager> Manager(std::int64_t budget) {
        return std::make_unique<CSurfaceManager>(std::make_shared<MebibyteRenderer>(), loaders_, budget);
    }
    static std::vector<std::string> Names(const CSurfaceManager::SurfaceMap& map) {
        std::vector<std::string> names;
        for (const auto& [name, surface] : map) names.push_back(name);
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
    std::unique_ptr<ScopedCurrentDir> cwd_;
    std::shared_ptr<SizeLoader> loader_ = std::make_shared<SizeLoader>();
    std::shared_ptr<CImageLoaders> loaders_;
};

}  // namespace

TEST_F(SurfaceManagerTest, SharesOneSurfacePerName) {
    auto manager = Manager(0);
    auto first = manager->Get("A");
    ASSERT_NE(first, nullptr);
    auto second = manager->Get("A");
    EXPECT_EQ(first, second);
    EXPECT_EQ(manager->UseCount(first.get()), 2);
    EXPECT_EQ(loader_->loads["A"], 1);
    manager->Release("A");
    EXPECT_EQ(manager->UseCount(first.get()), 1);
    EXPECT_EQ(Names(manager->GetInUse()), std::vector<std::string>{"A"});
    manager->Release(first.get());
    EXPECT_EQ(manager->UseCount(first.get()), 0);
    EXPECT_TRUE(manager->GetInUse().empty());
}

// Budget 0: nothing stays after its last release; the file is loaded again.
TEST_F(SurfaceManagerTest, ZeroBudgetKeepsNothing) {
    auto manager = Manager(0);
    std::weak_ptr<ISurface> first = manager->Get("A");
    manager->Release("A");
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(manager->GetCached().empty());
    EXPECT_EQ(manager->GetBytes(), 0);
    ASSERT_NE(manager->Get("A"), nullptr);
    EXPECT_EQ(loader_->loads["A"], 2);
}

// A budget of 10 and images of 4 (here GiB, beyond 32 bits), each loaded
// and released in turn.
TEST_F(SurfaceManagerTest, EvictsByBudgetOneAfterAnother) {
    auto manager = Manager(10 * kGiB);
    for (const char* name : {"A", "B", "C"}) {
        ASSERT_NE(manager->Get(name), nullptr);
        manager->Release(name);
    }
    // At the release of C the count was 12 > 10: C was dropped.
    EXPECT_EQ(Names(manager->GetCached()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(manager->GetBytes(), 8 * kGiB);
    // D loads without a trim (8 is within the budget): 12.
    auto d = manager->Get("D");
    EXPECT_EQ(manager->GetBytes(), 12 * kGiB);
    EXPECT_EQ(Names(manager->GetCached()), (std::vector<std::string>{"A", "B"}));
    // E trims A, the oldest release, before it loads.
    auto e = manager->Get("E");
    EXPECT_EQ(Names(manager->GetCached()), std::vector<std::string>{"B"});
    EXPECT_EQ(manager->GetBytes(), 12 * kGiB);
    // B comes back from the cache without a new load.
    auto b = manager->Get("B");
    EXPECT_EQ(loader_->loads["B"], 1);
    EXPECT_EQ(manager->UseCount(b.get()), 1);
    EXPECT_TRUE(manager->GetCached().empty());
    EXPECT_EQ(manager->GetBytes(), 12 * kGiB);
}

TEST_F(SurfaceManagerTest, EvictsByBudgetAllLoadedFirst) {
    auto manager = Manager(10 * kGiB);
    std::weak_ptr<ISurface> a = manager->Get("A");
    manager->Get("B");
    manager->Get("C");
    EXPECT_EQ(manager->GetBytes(), 12 * kGiB);
    manager->Release("A");
    EXPECT_TRUE(a.expired());
    EXPECT_EQ(manager->GetBytes(), 8 * kGiB);
    manager->Release("B");
    manager->Release("C");
    EXPECT_EQ(Names(manager->GetCached()), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(manager->GetBytes(), 8 * kGiB);
}

TEST_F(SurfaceManagerTest, RemovingCachedSurfaces) {
    auto manager = Manager(100 * kGiB);
    for (const char* name : {"A", "B", "C", "D"}) {
        manager->Get(name);
        manager->Release(name);
    }
    EXPECT_EQ(manager->GetBytes(), 16 * kGiB);
    manager->RemoveCached("B");
    manager->RemoveCached(manager->GetCached().at("C").get());
    EXPECT_EQ(Names(manager->GetCached()), (std::vector<std::string>{"A", "D"}));
    EXPECT_EQ(manager->GetBytes(), 8 * kGiB);
    manager->ClearCache();
    EXPECT_TRUE(manager->GetCached().empty());
    EXPECT_EQ(manager->GetBytes(), 0);
    // Names removed from the order no longer count for Trim.
    manager->Get("A");
    manager->Release("A");
    EXPECT_EQ(Names(manager->GetCached()), std::vector<std::string>{"A"});
}

TEST_F(SurfaceManagerTest, UnknownNamesAndSurfacesChangeNothing) {
    auto manager = Manager(10 * kGiB);
    auto a = manager->Get("A");
    EXPECT_EQ(manager->Get("broken"), nullptr);
    EXPECT_EQ(manager->Get("missing"), nullptr);
    EXPECT_EQ(manager->GetBytes(), 4 * kGiB);
    EXPECT_EQ(Names(manager->GetInUse()), std::vector<std::string>{"A"});
    CSurface foreign;
    manager->Release(&foreign);
    manager->Release("B");
    manager->RemoveCached("A");  // in use, not cached
    manager->RemoveCached(&foreign);
    EXPECT_EQ(manager->UseCount(a.get()), 1);
    EXPECT_EQ(manager->UseCount(&foreign), 0);
    EXPECT_EQ(manager->GetBytes(), 4 * kGiB);
}

// A user that creates its surface again with another size does not upset
// the count: a surface counts with the size it had when it was loaded.
TEST_F(SurfaceManagerTest, CountsTheSizeAtLoad) {
    auto manager = Manager(0);
    auto a = manager->Get("A");
    a->Create(128, 128, ISurface::PIXEL_BITS_RGB, 0);
    manager->Release("A");
    EXPECT_EQ(manager->GetBytes(), 0);
}
