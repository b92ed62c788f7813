/*
 * Do-nothing implementations of the engine's part interfaces, plus FillNullParts. CNullStage and
 * CNullSaveData still keep state that the engine writes and reads back. CNullStage keeps a map
 * from names to layers, a current layer and a set of names in the tree. CNullSaveData keeps record
 * maps that it hands out by reference. Members are protected and CNullStage::MakeMessageLayer is
 * virtual, so a derived fake can override single calls and pick the layer type.
 */
#pragma once

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_parts.h"
#include "engine/entry_interfaces.h"
#include "engine/lua_host.h"
#include "engine/net_interfaces.h"
#include "engine/save_data_interface.h"
#include "graphics/display_object.h"
#include "media/sound_interface.h"
#include "script/script_block.h"
#include "stage/stage_interface.h"
#include "text/backlog_view.h"

// Parts that do nothing and answer as an idle part would (no text effect
// running, no sound playing, nothing to show, no save file). Test fakes build
// on them; FillNullParts gives an engine the ones a test leaves out.
namespace quenlow {

// Tween queries answer true, so waiting on text being shown or cleared ends at once. The tail
// object and style are stored, so GetTextStyle returns the last style set.
class CNullMessageText : public IMessageText {
public:
    bool AreShowTweensDone() override { return true; }
    bool AreClearTweensDone() override { return true; }
    void FinishTweens() override {}
    void FinishTweensAndInvalidate() override {}
    void ShowText(const TextTweenList&, bool) override {}
    void EnableLinks() override {}
    void DisableLinks() override {}
    void SetTailObject(std::shared_ptr<IDisplayObject> object) override { tail_ = std::move(object); }
    const CTextProperty& GetTextStyle() override { return style_; }
    void SetTextStyle(const CTextProperty& style) override { style_ = style; }

protected:
    // Protected so derived fakes can read what the engine set.
    std::shared_ptr<IDisplayObject> tail_;
    CTextProperty style_;
};

// A message layer that shows nothing: a display object (the stage draws
// message layers outside the tree and wraps those inside it) that answers
// the engine as an idle text.
class CPlainMessageLayer : public CDisplayObject, public CNullMessageText {
public:
    // Makes a new CPlainMessageLayer, so a clone still answers as idle text.
    std::shared_ptr<IDisplayObject> Clone(bool copy) override;
};

// A layer tree of plain containers and message layers made on request.
class CNullStage : public IStage {
public:
    CNullStage();
    ~CNullStage() override;
    void UpdateLayers() override {}
    std::shared_ptr<CLayerSet> GetRootLayer() override { return root_; }
    std::shared_ptr<CLayerSet> CreateContainerLayer() override;
    void SetDragSuspended(bool) override {}
    bool IsLayerVideoPlaying(const std::string&) override { return false; }
    IMessageText* GetCurrentMessageLayer() override { return current_; }
    IMessageText* FindMessageLayer(const std::string& name) override;
    void CreateMessageLayer(const std::string& name) override;
    int GetTransitionMode() override { return 0; }
    void Flip() override;
    bool IsVideoRunning() override { return false; }
    void StopVideo() override {}
    void SetAvoidImage(const std::string&) override {}
    void ResetLayers() override;
    IMessageText* SelectMessageText(const std::string& name, int mode) override;
    // Names come back in the set's sorted order, each name once however often it was added.
    std::vector<std::string> MessageLayersInTree() override {
        return std::vector<std::string>(inTree_.begin(), inTree_.end());
    }

protected:
    // The message layer of that name, made when missing; it becomes current.
    IMessageText* SelectMessageLayer(const std::string& name);
    // Makes one message layer (a CNullMessageText here).
    virtual std::shared_ptr<IMessageText> MakeMessageLayer(const std::string& name);

    // Replaced by ResetLayers. A caller that still holds the old root keeps the old tree, not the
    // stage's new one.
    std::shared_ptr<CLayerSet> root_;
    // Owns the message layers by name. "" is the layer that is current after construction and
    // after ResetLayers.
    std::map<std::string, std::shared_ptr<IMessageText>> messageLayers_;
    // Does not own; it points at a layer held in messageLayers_.
    IMessageText* current_ = nullptr;
    // Names marked through SelectMessageText with a positive mode and not yet removed with a
    // negative one.
    std::set<std::string> inTree_;
};

// Every channel reports stopped, pan 0, start time 0 and volume factor -1, and AddChannel answers
// 0. Finish handlers are dropped, so none of them ever runs.
class CNullSoundManager : public ISoundManager {
public:
    void UpdateAll() override {}
    void AddFrameWake(FrameWake&) override {}
    int GetPlayState(int) override { return STATE_STOPPED; }
    int GetVolumeFactor(int, int) override { return -1; }
    void Fade(int, int, int, int) override {}
    void SetMuted(bool) override {}
    void SetMasterVolume(int) override {}
    int AddChannel(const std::string&, bool) override { return 0; }
    bool Play(int, int, bool) override { return true; }
    void Stop(int, int) override {}
    void SetPan(int, int, int) override {}
    int GetPan(int) override { return 0; }
    std::uint32_t GetStartTime(int) override { return 0; }
    void SetFinishHandler(int, std::function<void()>) override {}
    void ClearFinishHandler(int) override {}
};

// No Lua: chunks and functions run as empty ones, no filter is set.
class CNullLuaHost : public ILuaHost {
public:
    // error_ is never written here, so the text stays empty unless a derived class sets it.
    const std::string& GetErrorText() const override { return error_; }
    bool RunString(const std::string&) override { return false; }
    bool CallFunction(const std::string&, const std::map<std::string, std::string>&) override { return false; }
    bool CallHook(const std::string&) override { return false; }
    bool HasTagFilter() const override { return false; }
    // result is set to 0 before returning false, so a caller that reads it still gets a defined
    // value.
    bool CallTagFilter(const CScriptBlock&, int& result) override {
        result = 0;
        return false;
    }
    bool HasLogFilter() const override { return false; }
    bool CallLogFilter(const std::string&, int& result) override {
        result = 0;
        return false;
    }

protected:
    std::string error_;
};

// Nothing is written; every load fails (no save file).
class CNullSaveData : public ISaveData {
public:
    // Save and Load return true without touching any file. WriteState and Restore leave the
    // serializer as it is.
    bool Save(bool, bool, const std::string&) override { return true; }
    bool Load(bool, const std::string&) override { return true; }
    void WriteState(CSerializer&, bool) override {}
    void Restore(CSerializer&) override {}
    // Any bytes get this non-empty message back.
    std::string CheckFileBytes(const std::uint8_t*, std::size_t) override { return "no save file is read"; }
    // Resets every record field below to its empty value, including the music record flag.
    void ClearReplayRecords() override {
        musicRecord_ = CScriptBlock();
        musicRecordFlag_ = false;
        soundEffectRecords_.clear();
        pageRecords_.clear();
        fontStackRecords_.clear();
        layerRecords_.clear();
        kinsokuRecords_.clear();
        pendingKinsokuRecords_.clear();
        indentRecords_.clear();
        pendingIndentRecords_.clear();
    }
    void RecordTagParams(const CScriptBlock&, bool, const std::vector<std::string>&) override {}
    void ForgetTagParams(const std::string&, const std::string&, const std::map<std::string, std::string>&) override {}
    // These accessors hand out references to the fields, so the engine edits the records in place
    // and later reads see the changes.
    CScriptBlock& MusicRecord() override { return musicRecord_; }
    bool& MusicRecordFlag() override { return musicRecordFlag_; }
    std::map<std::string, CScriptBlock>& SoundEffectRecords() override { return soundEffectRecords_; }
    // operator[] makes an empty page list for a layer not seen before, and that list then also
    // shows up in PageRecords().
    std::vector<CScriptBlock>& PageRecord(const std::string& layer) override { return pageRecords_[layer]; }
    std::map<std::string, std::deque<CFontProperty>>& FontStackRecords() override { return fontStackRecords_; }
    std::map<std::string, std::vector<CScriptBlock>>& LayerRecords() override { return layerRecords_; }
    std::map<std::string, CScriptBlock>& KinsokuRecords() override { return kinsokuRecords_; }
    std::map<std::string, CScriptBlock>& PendingKinsokuRecords() override { return pendingKinsokuRecords_; }
    std::map<std::string, CScriptBlock>& IndentRecords() override { return indentRecords_; }
    std::map<std::string, CScriptBlock>& PendingIndentRecords() override { return pendingIndentRecords_; }
    std::map<std::string, std::vector<CScriptBlock>>& PageRecords() override { return pageRecords_; }

protected:
    // Protected so derived fakes can inspect or preload the records.
    CScriptBlock musicRecord_;
    bool musicRecordFlag_ = false;
    std::map<std::string, CScriptBlock> soundEffectRecords_;
    std::map<std::string, std::vector<CScriptBlock>> pageRecords_;
    std::map<std::string, std::deque<CFontProperty>> fontStackRecords_;
    std::map<std::string, std::vector<CScriptBlock>> layerRecords_;
    std::map<std::string, CScriptBlock> kinsokuRecords_;
    std::map<std::string, CScriptBlock> pendingKinsokuRecords_;
    std::map<std::string, CScriptBlock> indentRecords_;
    std::map<std::string, CScriptBlock> pendingIndentRecords_;
};

// Every call returns true or simply returns, and nothing is shown or cleared.
class CNullBacklogView : public IBacklogView {
public:
    bool OpenPageView(IMessageText&) override { return true; }
    bool TurnPage(bool, bool) override { return true; }
    void ClosePageView() override {}
    void Clear() override {}
};

// Start answers false, and Poll answers true on its first call.
class CNullScriptHttp : public IScriptHttp {
public:
    bool Start(const CScriptBlock&) override { return false; }
    bool Poll() override { return true; }
    void Cancel() override {}
};

class CNullDialog : public IDialog {
public:
    // There is no window to release.
    void Destroy() override {}
};

// Fills every factory of the engine's required parts that is empty with one
// that makes the part above that does nothing.
void FillNullParts(CEngineParts& parts);

}  // namespace quenlow
