/*
 * Implements the sound manager over a map from channel ids to CSoundObjects. Each object pairs a
 * player with volume factors kept by key and the ids of the tweens it runs. A channel's volume is
 * the master volume times every factor over 1000, recomputed on each change, or 0 while muted.
 * Fades and pans run as registered tweens whose setters reach the channel only through weak
 * pointers. A process-wide registry of managers lets AddChannel sweep stopped channels out of
 * every manager before it loads a new sound.
 */
#include "media/sound_manager.h"

#include <cmath>
#include <set>
#include <vector>

#include "graphics/tween.h"
#include "graphics/tween_registry.h"

namespace quenlow {
namespace {

// Every sound manager of the process.
std::set<CSoundManager*>& Managers() {
    // Allocated and never freed, so a manager destroyed during static teardown can still erase
    // itself.
    static std::set<CSoundManager*>* managers = new std::set<CSoundManager*>();
    return *managers;
}

}  // namespace

CSoundManager::CSoundObject::CSoundObject(CSoundManager* manager, std::shared_ptr<ISoundPlayer> player)
    : manager_(manager), player_(std::move(player)) {}

CSoundManager::CSoundObject::~CSoundObject() {
    // Cancels every tween this channel registered, so no fade or pan outlives it.
    for (const auto& [key, id] : tweens_) quenlow::StopTween(id);
}

void CSoundManager::CSoundObject::ApplyVolume() {
    if (manager_->muted_) {
        player_->SetVolume(0);
        return;
    }
    float volume = static_cast<float>(manager_->masterVolume_);
    // Example: master 800, a fade factor of 500 and another factor of 1000 give 800 × 0.5 × 1 =
    // 400; the next line rounds half up.
    for (const auto& [key, factor] : factors_) volume = volume * static_cast<float>(factor) / 1000.0f;
    player_->SetVolume(static_cast<int>(std::floor(volume + 0.5f)));
}

void CSoundManager::CSoundObject::SetVolumeFactor(int key, int factor) {
    factors_[key] = factor;
    ApplyVolume();
}

int CSoundManager::CSoundObject::GetVolumeFactor(int key) const {
    auto it = factors_.find(key);
    // 1000 is neutral: a key that was never set leaves the volume unchanged.
    return it == factors_.end() ? 1000 : it->second;
}

void CSoundManager::CSoundObject::StopTween(int key) {
    auto it = tweens_.find(key);
    if (it == tweens_.end()) return;
    const std::int32_t id = it->second;
    tweens_.erase(it);
    quenlow::StopTween(id);
}

CSoundManager::CSoundManager(std::shared_ptr<ISoundPlayerFactory> factory, std::shared_ptr<CSoundLoaders> loaders)
    : factory_(std::move(factory)), loaders_(std::move(loaders)) {
    // Registered so that AddChannel on any manager sweeps this one's stopped channels too.
    Managers().insert(this);
}

CSoundManager::~CSoundManager() {
    Managers().erase(this);
    // Channels go while the manager they point at still exists.
    std::map<int, std::shared_ptr<CSoundObject>> channels;
    // Moving the map out first leaves channels_ empty while the channel objects are destroyed.
    channels.swap(channels_);
    channels.clear();
}

std::shared_ptr<CSoundManager::CSoundObject> CSoundManager::Find(int channel) const {
    auto it = channels_.find(channel);
    return it == channels_.end() ? nullptr : it->second;
}

void CSoundManager::RemoveStopped() {
    // Removed objects are held here until the function returns, so their destructors run after the
    // loop rather than during the erase.
    std::vector<std::shared_ptr<CSoundObject>> gone;
    for (auto it = channels_.begin(); it != channels_.end();) {
        if (it->second->GetPlayer()->GetState() == ISoundPlayer::STATE_STOPPED) {
            gone.push_back(std::move(it->second));
            it = channels_.erase(it);
        } else {
            ++it;
        }
    }
}

int CSoundManager::AddChannel(const std::string& name, bool whole) {
    // A copy of the set: releasing channels runs no code that makes or
    // deletes managers, but nothing here depends on that.
    const std::set<CSoundManager*> managers = Managers();
    for (CSoundManager* manager : managers)
        if (Managers().count(manager)) manager->RemoveStopped();
    if (!loaders_ || !factory_) return 0;
    std::shared_ptr<ISound> sound;
    // Load returns true on failure; an empty result is refused as well.
    if (loaders_->Load(sound, name) || !sound) return 0;
    std::shared_ptr<ISoundPlayer> player = factory_->Create();
    if (!player) return 0;
    auto object = std::make_shared<CSoundObject>(this, player);
    // A player that fails to open drops the object and uses up no channel id.
    if (player->Open(sound, whole)) return 0;
    // Ids count up from nextChannel_ and are never reused by this manager.
    const int id = nextChannel_++;
    channels_[id] = std::move(object);
    return id;
}

void CSoundManager::StartTween(const std::shared_ptr<CSoundObject>& object, int key, int from, int to, int ms,
                               std::function<void()> completion) {
    // The tween holds only a weak reference, so once the channel is gone its ticks do nothing.
    std::weak_ptr<CSoundObject> weak = object;
    TTween<int>::Setter setter;
    if (key == KEY_PAN) {
        setter = [weak](int value) {
            if (std::shared_ptr<CSoundObject> held = weak.lock()) held->GetPlayer()->SetPan(value);
        };
    } else {
        setter = [weak, key](int value) {
            if (std::shared_ptr<CSoundObject> held = weak.lock()) held->SetVolumeFactor(key, value);
        };
    }
    auto tween = std::make_unique<TTween<int>>(std::move(setter), from, to, ms, 0);
    if (completion) tween->SetOnComplete(std::move(completion));
    // Recorded under the key so that a later StopTween for that key, or the channel's destruction,
    // cancels it.
    object->SetTween(key, RegisterTween(std::move(tween)));
}

bool CSoundManager::Play(int channel, int fadeMs, bool loop) {
    std::shared_ptr<CSoundObject> object = Find(channel);
    if (!object) return true;
    // Cancels any running fade, including a fade-out from Stop whose completion would stop the
    // player.
    object->StopTween(KEY_FADE);
    if (fadeMs > 0) {
        // Example: fadeMs 500 starts the sound silent and raises the fade factor from 0 to 1000
        // over 500 ms.
        object->SetVolumeFactor(KEY_FADE, 0);
        StartTween(object, KEY_FADE, 0, 1000, fadeMs);
    } else {
        object->ApplyVolume();
    }
    return object->GetPlayer()->Play(loop);
}

void CSoundManager::Stop(int channel, int fadeMs) {
    std::shared_ptr<CSoundObject> object = Find(channel);
    if (!object) return;
    object->StopTween(KEY_FADE);
    if (fadeMs <= 0) {
        // Dropping the object removes the channel at once; its id is unknown from then on.
        channels_.erase(channel);
        return;
    }
    std::weak_ptr<CSoundObject> weak = object;
    // Fades from the current fade factor down to 0 and then stops the player. The channel stays in
    // the map, reporting stopped, until an AddChannel sweep removes it.
    StartTween(object, KEY_FADE, object->GetVolumeFactor(KEY_FADE), 0, fadeMs, [weak] {
        if (std::shared_ptr<CSoundObject> held = weak.lock()) held->GetPlayer()->Stop();
    });
}

void CSoundManager::Fade(int channel, int key, int value, int ms) {
    std::shared_ptr<CSoundObject> object = Find(channel);
    if (!object) return;
    object->StopTween(key);
    if (ms <= 0)
        object->SetVolumeFactor(key, value);
    else
        StartTween(object, key, object->GetVolumeFactor(key), value, ms);
}

void CSoundManager::SetPan(int channel, int pan, int ms) {
    std::shared_ptr<CSoundObject> object = Find(channel);
    if (!object) return;
    object->StopTween(KEY_PAN);
    if (ms <= 0)
        object->GetPlayer()->SetPan(pan);
    else
        StartTween(object, KEY_PAN, object->GetPlayer()->GetPan(), pan, ms);
}

int CSoundManager::GetPlayState(int channel) {
    std::shared_ptr<CSoundObject> object = Find(channel);
    return object ? object->GetPlayer()->GetState() : ISoundPlayer::STATE_STOPPED;
}

int CSoundManager::GetVolumeFactor(int channel, int key) {
    std::shared_ptr<CSoundObject> object = Find(channel);
    return object ? object->GetVolumeFactor(key) : -1;
}

int CSoundManager::GetPan(int channel) {
    std::shared_ptr<CSoundObject> object = Find(channel);
    return object ? object->GetPlayer()->GetPan() : 0;
}

void CSoundManager::SetMuted(bool muted) {
    muted_ = muted;
    for (const auto& [id, object] : channels_) object->ApplyVolume();
}

void CSoundManager::SetMasterVolume(int volume) {
    // While muted the players stay at 0; the new master volume takes effect when SetMuted
    // reapplies every channel.
    if (volume == masterVolume_) return;
    masterVolume_ = volume;
    if (muted_) return;
    for (const auto& [id, object] : channels_) object->ApplyVolume();
}

void CSoundManager::SetFinishHandler(int channel, std::function<void()> handler) {
    if (std::shared_ptr<CSoundObject> object = Find(channel)) object->GetPlayer()->SetFinishHandler(std::move(handler));
}

void CSoundManager::ClearFinishHandler(int channel) {
    if (std::shared_ptr<CSoundObject> object = Find(channel)) object->GetPlayer()->ClearFinishHandler();
}

void CSoundManager::UpdateAll() {
    // A snapshot: a finish handler may change the channels of any manager,
    // or delete this one; nothing below touches the manager itself.
    std::vector<std::weak_ptr<CSoundObject>> snapshot;
    snapshot.reserve(channels_.size());
    // Weak pointers let the loop skip a channel that a handler removed earlier in the loop; the
    // strong copies below keep the current player alive through its own Update.
    for (const auto& [id, object] : channels_) snapshot.push_back(object);
    for (const std::weak_ptr<CSoundObject>& weak : snapshot) {
        std::shared_ptr<CSoundObject> object = weak.lock();
        if (!object) continue;
        std::shared_ptr<ISoundPlayer> player = object->GetPlayer();
        player->Update();
    }
}

void CSoundManager::AddFrameWake(FrameWake& wake) {
    // With no channels nothing is added, unlike the interface's default of waking every frame.
    for (const auto& [id, object] : channels_)
        if (object) object->GetPlayer()->AddFrameWake(wake);
}

std::uint32_t CSoundManager::GetStartTime(int channel) {
    std::shared_ptr<CSoundObject> object = Find(channel);
    return object ? object->GetPlayer()->GetStartTime() : 0;
}

std::shared_ptr<CSoundLoaders> MakeSoundLoaders(std::shared_ptr<CFileFactory> factory) {
    auto loaders = std::make_shared<CSoundLoaders>(std::move(factory));
    // Order sets priority: Vorbis is tried before WAVE on the same stream, and its extensions are
    // tried first.
    loaders->Add(std::make_shared<CVorbisLoader>());
    loaders->Add(std::make_shared<CWaveLoader>());
    return loaders;
}

std::shared_ptr<ISoundPlayer> CSoundManager::GetPlayer(int channel) {
    std::shared_ptr<CSoundObject> object = Find(channel);
    return object ? object->GetPlayer() : nullptr;
}

}  // namespace quenlow
