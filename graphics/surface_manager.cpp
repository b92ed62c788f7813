/*
 * Keeps each named surface in one of two states. In use, names_ and useCounts_ map it back to its
 * name and count; cached, order_ lists its name, oldest release first. sizes_ and bytes_ count
 * surfaces in both states, and a surface leaves the count only when it is dropped from the cache
 * or released while over budget. Only Get loads files, and it trims the cache first.
 */
#include "graphics/surface_manager.h"

#include <algorithm>

namespace quenlow {

namespace {

template <class Map>
void Prepare(Map& map) {
    // Each map starts with at least eleven buckets and rehashes once it holds more elements than
    // buckets.
    map.max_load_factor(1.0f);
    map.rehash(11);
}

}  // namespace

CSurfaceManager::CSurfaceManager(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CImageLoaders> loaders,
                                 std::int64_t budget)
    : renderer_(std::move(renderer)), loaders_(std::move(loaders)), budget_(budget) {
    Prepare(inUse_);
    Prepare(names_);
    Prepare(useCounts_);
    Prepare(cached_);
    Prepare(sizes_);
}

void CSurfaceManager::Uncount(ISurface* surface) {
    auto size = sizes_.find(surface);
    if (size == sizes_.end()) return;
    bytes_ -= size->second;
    sizes_.erase(size);
}

std::shared_ptr<ISurface> CSurfaceManager::Get(const std::string& name) {
    if (auto used = inUse_.find(name); used != inUse_.end()) {
        ++useCounts_[used->second.get()];
        return used->second;
    }
    if (auto kept = cached_.find(name); kept != cached_.end()) {
        std::shared_ptr<ISurface> surface = kept->second;
        cached_.erase(kept);
        order_.erase(std::find(order_.begin(), order_.end(), name));
        inUse_[name] = surface;
        names_[surface.get()] = name;
        // Its bytes stayed counted while it was cached, so sizes_ and bytes_ are left alone.
        useCounts_[surface.get()] = 1;
        return surface;
    }
    // The cache is trimmed before loading; the new surface is then counted even when that takes
    // bytes_ over the budget.
    Trim();
    if (!renderer_ || !loaders_) return nullptr;
    std::shared_ptr<ISurface> surface = renderer_->CreateSurface();
    if (!surface || loaders_->LoadFile(surface, name)) return nullptr;
    inUse_[name] = surface;
    names_[surface.get()] = name;
    useCounts_[surface.get()] = 1;
    sizes_[surface.get()] = surface->GetByteSize();
    bytes_ += surface->GetByteSize();
    return surface;
}

void CSurfaceManager::Release(const std::string& name) {
    if (auto used = inUse_.find(name); used != inUse_.end()) Release(used->second.get());
}

void CSurfaceManager::Release(ISurface* surface) {
    auto named = names_.find(surface);
    if (named == names_.end()) return;
    // Surfaces not handed out by Get are ignored; a count of 3 drops to 2 and the surface stays in
    // use.
    if (--useCounts_[surface] > 0) return;
    const std::string name = named->second;
    auto used = inUse_.find(name);
    // With a budget of 100 and 120 counted bytes, the surface is dropped and uncounted; at 100 or
    // less, it joins the back of order_ and stays counted.
    if (bytes_ > budget_) {
        Uncount(surface);
    } else {
        cached_[name] = used->second;
        order_.push_back(name);
    }
    inUse_.erase(used);
    names_.erase(named);
    useCounts_.erase(surface);
}

void CSurfaceManager::DropCached(SurfaceMap::iterator entry) {
    order_.erase(std::find(order_.begin(), order_.end(), entry->first));
    Uncount(entry->second.get());
    cached_.erase(entry);
}

void CSurfaceManager::RemoveCached(const std::string& name) {
    if (auto kept = cached_.find(name); kept != cached_.end()) DropCached(kept);
}

void CSurfaceManager::RemoveCached(ISurface* surface) {
    for (auto kept = cached_.begin(); kept != cached_.end(); ++kept) {
        if (kept->second.get() == surface) {
            DropCached(kept);
            return;
        }
    }
}

void CSurfaceManager::ClearCache() {
    for (const auto& [name, surface] : cached_) Uncount(surface.get());
    cached_.clear();
    order_.clear();
}

int CSurfaceManager::UseCount(ISurface* surface) {
    auto count = useCounts_.find(surface);
    return count == useCounts_.end() ? 0 : count->second;
}

void CSurfaceManager::Trim() {
    // Each pass drops the oldest name; a name with no cache entry is popped without touching the
    // count.
    while (bytes_ > budget_ && !cached_.empty() && !order_.empty()) {
        auto kept = cached_.find(order_.front());
        if (kept != cached_.end()) {
            Uncount(kept->second.get());
            cached_.erase(kept);
        }
        order_.pop_front();
    }
}

}  // namespace quenlow
