// The sound tags: music on the music manager (channel A playing, channel B
// fading out after a cross-fade), sound effects and voices on the
// sound-effect manager under the script's ids, and the records that a load
// replays.
#include <cstdlib>

#include "engine/quenlow.h"

namespace quenlow {
namespace {

const char kNotFound[] = "指定されたファイルは見つからないか、非対応形式です。";

// atoi of an absent parameter's empty text gives 0.
int Number(const CScriptBlock& block, const char* name) { return std::atoi(block.GetParam(name).c_str()); }

// Absent counts as looping for music; a sound effect loops only when asked.
bool MusicLoops(const CScriptBlock& block) { return !block.HasParam("loop") || block.GetParam("loop") != "0"; }
// Any loop value other than "0" loops. An absent loop means a one-shot effect.
bool EffectLoops(const CScriptBlock& block) { return block.HasParam("loop") && block.GetParam("loop") != "0"; }

// Gain goes through Fade with a time of 0, so it takes effect at once.
void ApplyGainAndPan(ISoundManager& manager, int channel, const CScriptBlock& block) {
    if (block.HasParam("gain")) manager.Fade(channel, 0, Number(block, "gain"), 0);
    if (block.HasParam("pan")) manager.SetPan(channel, Number(block, "pan"), 0);
}

}  // namespace

// Both music channels stop at once, the new music takes channel A and B is cleared. Under a debug
// skip nothing plays, but the record is still written.
void CQuenlow::TagSPlay(CScriptBlock& block, bool replay) {
    const bool loop = MusicLoops(block);
    if (fastForwardTarget == 0) {
        music->Stop(musicChannels[0], 0);
        music->Stop(musicChannels[1], 0);
        musicChannels[0] = music->AddChannel(block.GetParam("file"), false);
        musicChannels[1] = 0;
        // A channel of 0 is failure. The return comes before the record, so the old music record
        // stays.
        if (musicChannels[0] == 0) {
            LogAt(1, block, "%s", kNotFound);
            return;
        }
        ApplyGainAndPan(*music, musicChannels[0], block);
        music->Play(musicChannels[0], Number(block, "time"), loop);
    }
    if (replay) return;
    // Only looping music is recorded. A one-shot clears the flag and keeps the old block, so a
    // load brings back no music.
    saveData->MusicRecordFlag() = loop;
    if (loop) saveData->MusicRecord() = block;
}

// Channel B stops at once, the old A moves to B and fades out over time, and the new A fades in
// over the same time. The old music fades even if the new file fails.
void CQuenlow::TagSXFade(CScriptBlock& block, bool replay) {
    const bool loop = MusicLoops(block);
    if (fastForwardTarget == 0) {
        const int time = Number(block, "time");
        music->Stop(musicChannels[1], 0);
        musicChannels[1] = musicChannels[0];
        musicChannels[0] = music->AddChannel(block.GetParam("file"), false);
        music->Stop(musicChannels[1], time);
        if (musicChannels[0] == 0) {
            LogAt(1, block, "%s", kNotFound);
            return;
        }
        ApplyGainAndPan(*music, musicChannels[0], block);
        music->Play(musicChannels[0], time, loop);
    }
    if (replay) return;
    saveData->MusicRecordFlag() = loop;
    if (loop) saveData->MusicRecord() = block;
}

void CQuenlow::TagSStop(CScriptBlock& block, bool replay) {
    // Only channel A stops, so a channel B still fading out runs on.
    music->Stop(musicChannels[0], Number(block, "time"));
    if (!replay) saveData->MusicRecordFlag() = false;
}

void CQuenlow::TagSFade(CScriptBlock& block, bool replay) {
    music->Fade(musicChannels[0], 0, Number(block, "gain"), Number(block, "time"));
    // The gain is written into the saved music block even when the flag is false, so later looping
    // music does not inherit it.
    if (!replay) saveData->MusicRecord().params["gain"] = block.GetParam("gain");
}

void CQuenlow::TagSPan(CScriptBlock& block, bool replay) {
    music->SetPan(musicChannels[0], Number(block, "pan"), Number(block, "time"));
    if (!replay) saveData->MusicRecord().params["pan"] = block.GetParam("pan");
}

// A running effect with the same id stops first.
void CQuenlow::TagSePlay(CScriptBlock& block, bool replay) {
    const bool loop = EffectLoops(block);
    const std::string& id = block.GetParam("id");
    if (fastForwardTarget == 0) {
        auto slot = soundEffectChannels.find(id);
        if (slot != soundEffectChannels.end()) soundEffects->Stop(slot->second, 0);
        // A skippable effect started while skipping plays nothing and writes no record, though the
        // earlier effect of that id has already stopped.
        if (block.HasParam("skippable") && Number(block, "skippable") != 0 && IsSkipping()) return;
        const int channel = soundEffects->AddChannel(block.GetParam("file"), !loop);
        if (channel == 0) {
            LogAt(1, block, "%s", kNotFound);
            return;
        }
        soundEffectChannels[id] = channel;
        ApplyGainAndPan(*soundEffects, channel, block);
        const std::string gainName = "s.segain." + id;
        // A number stored in "s.segain." plus the id is applied on top: id "rain" reads
        // "s.segain.rain".
        if (variables->Find(gainName)) soundEffects->Fade(channel, 1, variables->GetNumber(gainName), 0);
        soundEffects->Play(channel, Number(block, "time"), loop);
    }
    if (replay) return;
    // Only looping effects come back with a load.
    saveData->SoundEffectRecords()[id] = loop ? block : CScriptBlock();
}

void CQuenlow::TagSeStop(CScriptBlock& block, bool replay) {
    const std::string& id = block.GetParam("id");
    auto slot = soundEffectChannels.find(id);
    if (slot != soundEffectChannels.end()) soundEffects->Stop(slot->second, Number(block, "time"));
    if (!replay) saveData->SoundEffectRecords().erase(id);
}

void CQuenlow::TagSeFade(CScriptBlock& block, bool replay) {
    const std::string& id = block.GetParam("id");
    auto slot = soundEffectChannels.find(id);
    if (slot != soundEffectChannels.end())
        soundEffects->Fade(slot->second, 0, Number(block, "gain"), Number(block, "time"));
    // operator[] creates an empty record when none exists, holding only the gain.
    if (!replay) saveData->SoundEffectRecords()[id].params["gain"] = block.GetParam("gain");
}

void CQuenlow::TagSePan(CScriptBlock& block, bool replay) {
    const std::string& id = block.GetParam("id");
    auto slot = soundEffectChannels.find(id);
    if (slot != soundEffectChannels.end())
        soundEffects->SetPan(slot->second, Number(block, "pan"), Number(block, "time"));
    if (!replay) saveData->SoundEffectRecords()[id].params["pan"] = block.GetParam("pan");
}

void CQuenlow::TagVoice(CScriptBlock& block, bool replay) {
    // Voices are not replayed from sound records. They are appended to the current message layer's
    // page record.
    if (replay) return;
    // Passing false makes TagSePlay write its own sound-effect record as well.
    TagSePlay(block, false);
    saveData->PageRecord(messageLayer).push_back(block);
}

void CQuenlow::TagVoiceEnd(CScriptBlock& block, bool replay) {
    if (replay) return;
    saveData->PageRecord(messageLayer).push_back(block);
}

}  // namespace quenlow
