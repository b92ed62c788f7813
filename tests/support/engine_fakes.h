#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "script/script_block.h"
#include "support/null_parts.h"

// Recording fakes of the parts the engine core is given. Every call that
// matters goes, as one short line ("stage.UpdateLayers", "music.UpdateAll",
// "lua.CallHook onClickWaitIn", ...), into one call log shared by all the
// fakes of an engine, so a test sees the order across parts.
namespace quenlow::test {

using CallLog = std::vector<std::string>;

class FakeMessageText : public CNullMessageText {
public:
    FakeMessageText(CallLog& log, std::string name) : log_(log), name_(std::move(name)) {}

    bool AreShowTweensDone() override { return showDone; }
    bool AreClearTweensDone() override { return clearDone; }
    // Completes the text unless the test made it stubborn.
    void FinishTweens() override;
    void FinishTweensAndInvalidate() override;
    void ShowText(const TextTweenList& transitions, bool continueFlag) override;
    void EnableLinks() override;
    void DisableLinks() override;
    void SetTailObject(std::shared_ptr<IDisplayObject> object) override;

    const std::shared_ptr<IDisplayObject>& GetTail() const { return tail_; }
    const std::string& GetName() const { return name_; }

    bool showDone = true;      // every show effect has ended
    bool clearDone = true;     // every clear effect has ended
    bool stubborn = false;     // FinishTweens does not complete the text
    bool linksEnabled = true;
    int finishCount = 0;
    std::vector<TextTweenList> shownWith;  // the effects of every ShowText

private:
    CallLog& log_;
    std::string name_;
};

class FakeStage : public CNullStage {
public:
    explicit FakeStage(CallLog& log) : log_(log) {}

    void UpdateLayers() override {
        log_.push_back("stage.UpdateLayers");
        if (onUpdateLayers) onUpdateLayers();
    }
    void SetDragSuspended(bool suspended) override;
    bool IsLayerVideoPlaying(const std::string& name) override { return playingVideoLayers.count(name) != 0; }
    int GetTransitionMode() override { return transitionMode; }
    void Flip() override;
    bool IsVideoRunning() override { return videoRunning; }
    void StopVideo() override;
    void SetAvoidImage(const std::string& file) override;
    void ResetLayers() override;
    void OnResize() override {
        log_.push_back("stage.OnResize");
        ++resizes;
    }
    void SetCrossfadeAlpha(float alpha) override {
        log_.push_back("stage.SetCrossfadeAlpha " + std::to_string(alpha));
        transitionMode = 1;
    }
    bool IsSoftwareRenderer() const override { return softwareRenderer; }
    float GetLayoutScale() const override { return layoutScale; }
    float GetLayoutOffsetX() const override { return layoutOffsetX; }
    float GetLayoutOffsetY() const override { return layoutOffsetY; }

    // The message layer of that name (made when missing, not selected).
    FakeMessageText& Message(const std::string& name = "");
    // The current message layer.
    FakeMessageText& Current() { return static_cast<FakeMessageText&>(*current_); }
    // Selects (and makes) a message layer, as the `chgmsg` tag will.
    void Select(const std::string& name) { SelectMessageLayer(name); }
    // Adds an empty container under the name to the root layer (both pages).
    std::shared_ptr<CLayerSet> AddLayer(const std::string& name);

    // What Lua's surface and font-cache functions reach (null: none).
    std::shared_ptr<CSurfaceManager> SurfaceCache() override { return surfaceCache; }
    std::shared_ptr<IGraphicsRenderer> GraphicsRenderer() override { return renderer; }
    std::shared_ptr<IImageLoader> ImageLoader() override { return imageLoader; }
    std::shared_ptr<CSurfaceManager> surfaceCache;
    std::shared_ptr<IGraphicsRenderer> renderer;
    std::shared_ptr<IImageLoader> imageLoader;

    int transitionMode = 0;
    bool videoRunning = false;
    bool dragSuspended = false;
    std::string avoidImage;
    std::set<std::string> playingVideoLayers;
    int flips = 0;
    int resets = 0;
    int resizes = 0;
    bool softwareRenderer = false;
    float layoutScale = 1.0f;
    float layoutOffsetX = 0.0f;
    float layoutOffsetY = 0.0f;
    // Runs inside UpdateLayers (where layer events are posted).
    std::function<void()> onUpdateLayers;

protected:
    std::shared_ptr<IMessageText> MakeMessageLayer(const std::string& name) override;

private:
    CallLog& log_;
};

class FakeSoundManager : public CNullSoundManager {
public:
    FakeSoundManager(CallLog& log, std::string name) : log_(log), name_(std::move(name)) {}

    void UpdateAll() override { log_.push_back(name_ + ".UpdateAll"); }
    // Every frame while a channel plays.
    void AddFrameWake(FrameWake& wake) override;
    int GetPlayState(int channel) override;
    int GetVolumeFactor(int channel, int key) override;
    void Fade(int channel, int key, int volume, int ms) override;
    void SetMuted(bool muted) override;
    void SetMasterVolume(int volume) override;

    std::map<int, int> playStates;                  // channel -> state
    std::map<std::pair<int, int>, int> factors;     // (channel, key) -> factor
    bool muted = false;
    int masterVolume = -1;

private:
    CallLog& log_;
    std::string name_;
};

class FakeLuaHost : public CNullLuaHost {
public:
    explicit FakeLuaHost(CallLog& log) : log_(log) {}

    bool RunString(const std::string& code) override;
    bool CallFunction(const std::string& name, const std::map<std::string, std::string>& params) override;
    bool CallHook(const std::string& name) override;
    bool HasTagFilter() const override { return static_cast<bool>(tagFilter); }
    bool CallTagFilter(const CScriptBlock& block, int& result) override;
    bool HasLogFilter() const override { return static_cast<bool>(logFilter); }
    bool CallLogFilter(const std::string& line, int& result) override;

    std::vector<std::string> chunks;         // every RunString, in order
    std::set<std::string> failing;           // chunks, functions and hooks that fail
    std::string errorText = "error";         // their error text
    // A filter returns its answer; one that returns -1 fails (and a failing
    // log filter is removed, as the real one is).
    std::function<int(const CScriptBlock&)> tagFilter;
    std::function<int(const std::string&)> logFilter;
    std::vector<std::string> filteredTags;   // names the tag filter was asked about

private:
    bool Fail(const std::string& what);
    CallLog& log_;
};

class FakeSaveData : public CNullSaveData {
public:
    explicit FakeSaveData(CallLog& log) : log_(log) {}

    struct SaveCall {
        bool withBacklog = false;
        bool force = false;
        std::string slot;
    };
    bool Save(bool withBacklog, bool force, const std::string& slotFile) override;
    bool Load(bool saveGlobalsFirst, const std::string& slotFile) override;
    void WriteState(CSerializer& serializer, bool withBacklog) override;
    void Restore(CSerializer& serializer) override;
    void ClearReplayRecords() override;
    void RecordTagParams(const CScriptBlock& block, bool append, const std::vector<std::string>& keys) override;
    void ForgetTagParams(const std::string& id, const std::string& name,
                         const std::map<std::string, std::string>& values) override;

    std::vector<SaveCall> saves;
    std::vector<std::string> loads;
    int restores = 0;
    std::map<std::string, std::vector<CScriptBlock>>& LayerRecords() override { return records; }

    // The replay records, by the blocks' "id".
    std::map<std::string, std::vector<CScriptBlock>> records;
    // The records of one id as tag texts, in order (none: empty).
    std::vector<std::string> RecordTexts(const std::string& id) const {
        std::vector<std::string> out;
        auto it = records.find(id);
        if (it == records.end()) return out;
        for (const CScriptBlock& block : it->second) out.push_back(block.ToTagString());
        return out;
    }
    // Runs inside Load (a test fills variables as a save file would).
    std::function<bool(const std::string& slot)> onLoad;

private:
    CallLog& log_;
};

class FakeBacklogView : public CNullBacklogView {
public:
    explicit FakeBacklogView(CallLog& log) : log_(log) {}
    bool OpenPageView(IMessageText& messageLayer) override;
    bool TurnPage(bool back, bool forward) override;
    void ClosePageView() override;
    // Keeps every page it is handed.
    void Record(const std::deque<CFontProperty>& styles, const std::vector<CScriptBlock>& page, bool includeStyle,
                const std::string& annotation, const std::string& messageLayer) override {
        log_.push_back("backlog.Record " + messageLayer);
        pages.push_back({styles, page, includeStyle, annotation, messageLayer});
    }
    void Clear() override;

    struct RecordedPage {
        std::deque<CFontProperty> styles;
        std::vector<CScriptBlock> page;
        bool includeStyle = false;
        std::string annotation;
        std::string messageLayer;
    };
    std::vector<RecordedPage> pages;
    bool emptyLog = false;   // OpenPageView finds nothing to show
    bool open = false;
    bool doneOnNextTurn = false;

private:
    CallLog& log_;
};

class FakeScriptHttp : public CNullScriptHttp {
public:
    explicit FakeScriptHttp(CallLog& log) : log_(log) {}
    bool Start(const CScriptBlock& tag) override;
    bool Poll() override;
    void Cancel() override;
    bool finished = false;
    std::vector<CScriptBlock> started;  // every block handed to Start

private:
    CallLog& log_;
};

class FakeDialog : public CNullDialog {
public:
    explicit FakeDialog(CallLog& log) : log_(log) {}
    void Destroy() override { log_.push_back("dialog.Destroy"); }
    // Records the dialog and keeps its callback (answer it with Answer).
    bool Show(platform::IWindow*, const std::string& title, const std::string& text, bool, bool inputMode,
              Callback callback) override {
        log_.push_back("dialog.Show " + title + " | " + text + (inputMode ? " | input" : ""));
        callback_ = std::move(callback);
        return false;
    }
    bool IsShown() const override { return static_cast<bool>(callback_); }
    // The user's answer to the shown dialog.
    void Answer(bool accepted, const std::string& utf8Text) {
        Callback callback = std::move(callback_);
        callback_ = nullptr;
        if (callback) callback(accepted, utf8Text);
    }

private:
    CallLog& log_;
    Callback callback_;
};

class FakeDebuggerLink : public IDebuggerLink {
public:
    explicit FakeDebuggerLink(CallLog& log) : log_(log) {}
    void Send(const char* data, std::size_t length) override;
    void Poll() override { log_.push_back("link.Poll"); }
    // Every message as sent (with its terminating zero where one was sent).
    std::vector<std::string> messages;

private:
    CallLog& log_;
};

class FakeDebugServer : public IDebugServer {
public:
    explicit FakeDebugServer(CallLog& log) : log_(log) {}
    void Poll() override { log_.push_back("server.Poll"); }

private:
    CallLog& log_;
};

}  // namespace quenlow::test
