#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "graphics/tween.h"

// The registry that owns every running tween under a numeric id and updates
// them all once per frame. Owners keep only ids and reach their tweens
// through it; a tween that has ended is deleted at its next update.
namespace quenlow {

class CTweenRegistry {
public:
    CTweenRegistry() = default;
    ~CTweenRegistry();
    CTweenRegistry(const CTweenRegistry&) = delete;
    CTweenRegistry& operator=(const CTweenRegistry&) = delete;

    // Takes the tween and returns its id (1, 2, ...; never reused). A tween
    // registered during Update joins after that update, so its first update
    // comes with the next one. A null tween gets no id (0).
    std::int32_t Register(std::unique_ptr<ITween> tween);
    // Stop or Finish of the tween with that id; an id that is not (or no
    // longer) registered does nothing.
    void Stop(std::int32_t id);
    void Finish(std::int32_t id);
    // The tween with that id, running or waiting to join; null when none.
    // Valid only until the next update.
    ITween* Find(std::int32_t id) const;
    // Updates every running tween once with now and deletes those that
    // report the end. A callback may register, stop or finish tweens
    // (itself included) and even release the registry: nothing is updated
    // twice, skipped, or deleted while it is in use. An update started from
    // inside an update, a stop or a finish does nothing.
    void Update(std::uint32_t now);
    // Deletes every tween. Asked for from inside an update or a stop or
    // finish, it happens when that call returns.
    void Release();
    // Whether any tween is running or waiting to join.
    bool IsEmpty() const { return running_.empty() && pending_.empty(); }

private:
    using TweenMap = std::unordered_map<std::int32_t, std::unique_ptr<ITween>>;

    void Leave();

    TweenMap running_;
    TweenMap pending_;
    bool updating_ = false;
    std::int32_t nextId_ = 1;
    int depth_ = 0;
    bool releaseRequested_ = false;
};

// The process-wide registry shared by layers, transitions, text display,
// sound fades and the tag handlers. Only the thread that runs frames touches
// it (the main thread, or the modal frame pump while the main thread waits).
std::int32_t RegisterTween(std::unique_ptr<ITween> tween);
void StopTween(std::int32_t id);
void FinishTween(std::int32_t id);
ITween* FindTween(std::int32_t id);
// Once per frame, before input, layers and sound.
void UpdateRegisteredTweens(std::uint32_t now);
// Whether any tween is registered (running or waiting to join).
bool AnyRegisteredTweens();
// At program exit.
void ReleaseRegistries();

}  // namespace quenlow
