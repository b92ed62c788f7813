#include "graphics/tween_registry.h"

#include <utility>

namespace quenlow {

CTweenRegistry::~CTweenRegistry() {
    depth_ = 0;
    Release();
}

std::int32_t CTweenRegistry::Register(std::unique_ptr<ITween> tween) {
    if (!tween) return 0;
    std::int32_t id = nextId_++;
    (updating_ ? pending_ : running_)[id] = std::move(tween);
    return id;
}

ITween* CTweenRegistry::Find(std::int32_t id) const {
    auto it = running_.find(id);
    if (it != running_.end()) return it->second.get();
    it = pending_.find(id);
    if (it != pending_.end()) return it->second.get();
    return nullptr;
}

void CTweenRegistry::Stop(std::int32_t id) {
    ITween* tween = Find(id);
    if (!tween) return;
    ++depth_;
    tween->Stop();
    Leave();
}

void CTweenRegistry::Finish(std::int32_t id) {
    ITween* tween = Find(id);
    if (!tween) return;
    ++depth_;
    tween->Finish();
    Leave();
}

void CTweenRegistry::Update(std::uint32_t now) {
    // Not from inside an update, stop or finish: the tweens under way there
    // must neither run twice nor be deleted under their callers.
    if (depth_ > 0) return;
    updating_ = true;
    ++depth_;
    // Registrations go to the pending map meanwhile, so this map only ever
    // shrinks during the walk, and only here.
    for (auto it = running_.begin(); it != running_.end() && !releaseRequested_;) {
        if (it->second->Update(now)) {
            std::unique_ptr<ITween> ended = std::move(it->second);
            it = running_.erase(it);
            // Deleted once its entry is gone: a destructor that calls back
            // (a layer that stops its tweens) no longer finds it.
            ended.reset();
        } else {
            ++it;
        }
    }
    updating_ = false;
    for (auto& [id, tween] : pending_) running_[id] = std::move(tween);
    pending_.clear();
    Leave();
}

void CTweenRegistry::Release() {
    if (depth_ > 0) {
        releaseRequested_ = true;
        return;
    }
    releaseRequested_ = false;
    TweenMap running = std::move(running_);
    TweenMap pending = std::move(pending_);
    running_.clear();
    pending_.clear();
    // The tweens go when these maps do, with the registry already empty.
}

void CTweenRegistry::Leave() {
    if (--depth_ > 0 || !releaseRequested_) return;
    Release();
}

namespace {

// Made on first use and never destroyed, so that a tween stopped from
// another object's destructor at exit still finds it; ReleaseRegistries
// empties it at the end of the program.
CTweenRegistry& Registry() {
    static CTweenRegistry* registry = new CTweenRegistry();
    return *registry;
}

}  // namespace

std::int32_t RegisterTween(std::unique_ptr<ITween> tween) { return Registry().Register(std::move(tween)); }

void StopTween(std::int32_t id) { Registry().Stop(id); }

void FinishTween(std::int32_t id) { Registry().Finish(id); }

ITween* FindTween(std::int32_t id) { return Registry().Find(id); }

void UpdateRegisteredTweens(std::uint32_t now) { Registry().Update(now); }

bool AnyRegisteredTweens() { return !Registry().IsEmpty(); }

void ReleaseRegistries() { Registry().Release(); }

}  // namespace quenlow
