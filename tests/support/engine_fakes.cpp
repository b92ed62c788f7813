/*
 * Implements the recording fakes. Each method appends one short line to the call log shared by all
 * fakes of an engine, then reads or updates public fields that a test either presets (stubborn,
 * failing, playStates, onLoad, emptyLog) or checks afterwards. Flip, ResetLayers and
 * ClearReplayRecords also call their null base, so the base's own work still happens. FakeStage
 * makes FakeMessageText layers on demand. FakeSaveData keeps replay records grouped by each
 * block's "id" and can merge into them or erase from them.
 */
#include "support/engine_fakes.h"

#include "graphics/layer_set.h"

namespace quenlow::test {

// --- FakeMessageText ---

void FakeMessageText::FinishTweens() {
    ++finishCount;
    log_.push_back("text.FinishTweens " + name_);
    // A stubborn text keeps whatever showDone and clearDone the test set, so a wait on it stays
    // open, but the call is still counted and logged.
    if (!stubborn) showDone = clearDone = true;
}

void FakeMessageText::FinishTweensAndInvalidate() {
    log_.push_back("text.FinishTweensAndInvalidate " + name_);
    if (!stubborn) showDone = clearDone = true;
}

void FakeMessageText::ShowText(const TextTweenList& transitions, bool continueFlag) {
    // The " continue" suffix lets a test tell a continued text from a fresh one in the log.
    log_.push_back("text.ShowText " + name_ + (continueFlag ? " continue" : ""));
    shownWith.push_back(transitions);
}

void FakeMessageText::EnableLinks() {
    log_.push_back("text.EnableLinks " + name_);
    linksEnabled = true;
}

void FakeMessageText::DisableLinks() {
    log_.push_back("text.DisableLinks " + name_);
    linksEnabled = false;
}

void FakeMessageText::SetTailObject(std::shared_ptr<IDisplayObject> object) {
    // A null object is logged as ClearTailObject, so the log shows a clear separately from a set.
    log_.push_back(object ? "text.SetTailObject " + name_ : "text.ClearTailObject " + name_);
    tail_ = std::move(object);
}

// --- FakeStage ---

void FakeStage::SetDragSuspended(bool suspended) {
    log_.push_back(suspended ? "stage.SuspendDrag" : "stage.ResumeDrag");
    dragSuspended = suspended;
}

void FakeStage::Flip() {
    log_.push_back("stage.Flip");
    ++flips;
    // Resetting to 0 ends the crossfade mode that SetCrossfadeAlpha sets to 1, so a test sees a
    // crossfade end at the flip.
    transitionMode = 0;
    CNullStage::Flip();
}

void FakeStage::StopVideo() {
    log_.push_back("stage.StopVideo");
    videoRunning = false;
}

void FakeStage::SetAvoidImage(const std::string& file) {
    log_.push_back("stage.SetAvoidImage " + file);
    avoidImage = file;
}

void FakeStage::ResetLayers() {
    log_.push_back("stage.ResetLayers");
    ++resets;
    CNullStage::ResetLayers();
}

FakeMessageText& FakeStage::Message(const std::string& name) {
    // operator[] inserts an empty slot on the first lookup, and that slot is filled once, so
    // repeated calls return the same layer. The layer is not selected. The cast relies on the
    // layer having been made by MakeMessageLayer below.
    auto& slot = messageLayers_[name];
    if (!slot) slot = MakeMessageLayer(name);
    return static_cast<FakeMessageText&>(*slot);
}

std::shared_ptr<CLayerSet> FakeStage::AddLayer(const std::string& name) {
    auto layer = std::make_shared<CLayerSet>(nullptr);
    root_->AddChild(name, layer);
    // The root is flipped right after the add, so the container ends up on both pages, as the
    // declaration promises.
    root_->Flip();
    return layer;
}

std::shared_ptr<IMessageText> FakeStage::MakeMessageLayer(const std::string& name) {
    return std::make_shared<FakeMessageText>(log_, name);
}

// --- FakeSoundManager ---

void FakeSoundManager::AddFrameWake(FrameWake& wake) {
    // Any channel whose state is not stopped sets everyFrame, and nothing here clears it. For
    // example, {1: stopped, 2: playing} sets everyFrame to true.
    for (const auto& [channel, state] : playStates)
        if (state != STATE_STOPPED) wake.everyFrame = true;
}

int FakeSoundManager::GetPlayState(int channel) {
    auto it = playStates.find(channel);
    // A channel never given a state counts as stopped.
    return it == playStates.end() ? STATE_STOPPED : it->second;
}

int FakeSoundManager::GetVolumeFactor(int channel, int key) {
    // A channel absent from playStates answers -1. A known channel with no Fade answers 1000. For
    // example, with playStates {3: ...} and no fades, (3, 0) gives 1000 and (4, 0) gives -1.
    if (!playStates.count(channel)) return -1;
    auto it = factors.find({channel, key});
    return it == factors.end() ? 1000 : it->second;
}

void FakeSoundManager::Fade(int channel, int key, int volume, int ms) {
    log_.push_back(name_ + ".Fade " + std::to_string(channel) + " " + std::to_string(key) + " " +
                   std::to_string(volume) + " " + std::to_string(ms));
    // The target volume takes effect at once; ms is only logged.
    factors[{channel, key}] = volume;
}

void FakeSoundManager::SetMuted(bool on) {
    log_.push_back(name_ + (on ? ".Mute" : ".Unmute"));
    muted = on;
}

void FakeSoundManager::SetMasterVolume(int volume) {
    // Setting the same volume again logs nothing, so the log shows only changes.
    if (volume == masterVolume) return;
    log_.push_back(name_ + ".SetMasterVolume " + std::to_string(volume));
    masterVolume = volume;
}

// --- FakeLuaHost ---

bool FakeLuaHost::Fail(const std::string& what) {
    // Returns true to mean failure, as the Run and Call methods pass it on. It sets error_ only
    // when the name or chunk is listed in failing.
    if (!failing.count(what)) return false;
    error_ = errorText;
    return true;
}

bool FakeLuaHost::RunString(const std::string& code) {
    log_.push_back("lua.RunString " + code);
    // The chunk is kept even when it is listed as failing.
    chunks.push_back(code);
    return Fail(code);
}

bool FakeLuaHost::CallFunction(const std::string& name, const std::map<std::string, std::string>&) {
    log_.push_back("lua.CallFunction " + name);
    return Fail(name);
}

bool FakeLuaHost::CallHook(const std::string& name) {
    log_.push_back("lua.CallHook " + name);
    return Fail(name);
}

bool FakeLuaHost::CallTagFilter(const CScriptBlock& block, int& result) {
    filteredTags.push_back(block.name);
    result = tagFilter(block);
    // A negative answer counts as a failure. The result is still written out and the error set.
    // Unlike the log filter, the tag filter stays installed.
    if (result >= 0) return false;
    error_ = errorText;
    return true;
}

bool FakeLuaHost::CallLogFilter(const std::string& line, int& result) {
    result = logFilter(line);
    if (result >= 0) return false;
    error_ = errorText;
    // Dropping the filter makes HasLogFilter false from then on.
    logFilter = nullptr;
    return true;
}

// --- FakeSaveData ---

bool FakeSaveData::Save(bool withBacklog, bool force, const std::string& slotFile) {
    // std::to_string of a bool gives "1" or "0".
    log_.push_back("save.Save " + std::to_string(withBacklog) + " " + std::to_string(force) + " " + slotFile);
    saves.push_back({withBacklog, force, slotFile});
    return true;
}

bool FakeSaveData::Load(bool, const std::string& slotFile) {
    log_.push_back("save.Load " + slotFile);
    loads.push_back(slotFile);
    // The test's onLoad decides the result; without one, every load succeeds.
    return onLoad ? onLoad(slotFile) : true;
}

void FakeSaveData::WriteState(CSerializer&, bool) { log_.push_back("save.WriteState"); }

void FakeSaveData::Restore(CSerializer&) {
    log_.push_back("save.Restore");
    ++restores;
}

void FakeSaveData::ClearReplayRecords() {
    log_.push_back("save.ClearReplayRecords");
    records.clear();
    CNullSaveData::ClearReplayRecords();
}

void FakeSaveData::RecordTagParams(const CScriptBlock& block, bool append, const std::vector<std::string>& keys) {
    // A block without an "id" is never recorded.
    auto id = block.params.find("id");
    if (id == block.params.end()) return;
    auto& list = records[id->second];
    // Searches from the newest record. The first block with the same name and equal values for
    // every key in keys gets the new params written over its own, and the rest of its params are
    // kept. For example, with keys {"page"}, [img page=fore storage=a] followed by [img page=fore
    // storage=b] leaves one record with storage=b. With no keys, any block of the same name
    // matches.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->name != block.name) continue;
        bool same = true;
        for (const std::string& key : keys) same = same && it->GetParam(key) == block.GetParam(key);
        if (!same) continue;
        for (const auto& [key, value] : block.params) it->params[key] = value;
        return;
    }
    if (append) list.push_back(block);
}

void FakeSaveData::ForgetTagParams(const std::string& id, const std::string& name,
                                   const std::map<std::string, std::string>& values) {
    auto it = records.find(id);
    if (it == records.end()) return;
    // Erases every block of that name whose params equal all the given values. Empty values erase
    // every block of the name. The id's list stays in the map even when it becomes empty.
    std::erase_if(it->second, [&](const CScriptBlock& block) {
        if (block.name != name) return false;
        for (const auto& [key, value] : values)
            if (block.GetParam(key) != value) return false;
        return true;
    });
}

// --- The rest ---

bool FakeBacklogView::OpenPageView(IMessageText&) {
    log_.push_back("backlog.OpenPageView");
    // The return value is emptyLog, so true means there was nothing to show and the view stays
    // closed.
    open = !emptyLog;
    return emptyLog;
}

bool FakeBacklogView::TurnPage(bool back, bool forward) {
    log_.push_back(std::string("backlog.TurnPage") + (back ? " back" : "") + (forward ? " forward" : ""));
    // doneOnNextTurn is never reset here, so every later turn gives the same answer until the test
    // changes it.
    return doneOnNextTurn;
}

void FakeBacklogView::Clear() { log_.push_back("backlog.Clear"); }

void FakeBacklogView::ClosePageView() {
    log_.push_back("backlog.ClosePageView");
    open = false;
}

bool FakeScriptHttp::Start(const CScriptBlock& tag) {
    log_.push_back("http.Start");
    started.push_back(tag);
    // Start never reports completion; a test flips finished to end the request through Poll.
    return false;
}

bool FakeScriptHttp::Poll() {
    log_.push_back("http.Poll");
    return finished;
}

void FakeScriptHttp::Cancel() { log_.push_back("http.Cancel"); }

void FakeDebuggerLink::Send(const char* data, std::size_t length) {
    log_.push_back("link.Send");
    // Building the string from data and length keeps zero bytes, including a terminating one.
    messages.emplace_back(data, length);
}

}  // namespace quenlow::test
