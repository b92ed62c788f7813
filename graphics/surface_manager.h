#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "graphics/image_loaders.h"
#include "graphics/renderer.h"

namespace quenlow {

// Hands out image surfaces by file name, so that every user of one image
// shares one surface, and keeps released images for reuse while in-use and
// cached surfaces together stay within a byte budget. Names are exact byte
// strings.
class CSurfaceManager {
public:
    using SurfaceMap = std::unordered_map<std::string, std::shared_ptr<ISurface>>;

    CSurfaceManager(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CImageLoaders> loaders,
                    std::int64_t budget);
    virtual ~CSurfaceManager() = default;

    // One more use of the image: the surface in use, a cached one, or a newly
    // loaded one; null when the file cannot be loaded.
    virtual std::shared_ptr<ISurface> Get(const std::string& name);
    // One use less; at no use the surface is cached, or dropped when the
    // counted bytes exceed the budget.
    virtual void Release(const std::string& name);
    virtual void Release(ISurface* surface);
    virtual void RemoveCached(const std::string& name);
    virtual void RemoveCached(ISurface* surface);
    virtual void ClearCache();
    // Outstanding uses; 0 when the surface is not in use.
    virtual int UseCount(ISurface* surface);
    virtual SurfaceMap& GetInUse() { return inUse_; }
    virtual SurfaceMap& GetCached() { return cached_; }
    // Lets cached surfaces go, oldest release first, while the counted bytes
    // exceed the budget.
    virtual void Trim();

    std::int64_t GetBudget() const { return budget_; }
    // Bytes of every surface in use or cached.
    std::int64_t GetBytes() const { return bytes_; }

private:
    void DropCached(SurfaceMap::iterator entry);
    void Uncount(ISurface* surface);

    std::shared_ptr<IGraphicsRenderer> renderer_;
    std::shared_ptr<CImageLoaders> loaders_;
    std::int64_t budget_;
    std::int64_t bytes_ = 0;
    SurfaceMap inUse_;
    std::unordered_map<ISurface*, std::string> names_;
    std::unordered_map<ISurface*, std::int32_t> useCounts_;
    // The byte size each counted surface had when it was loaded, so that a
    // surface created again by its users does not upset the count.
    std::unordered_map<ISurface*, std::int64_t> sizes_;
    SurfaceMap cached_;
    std::deque<std::string> order_;
};

}  // namespace quenlow
