/*
 * Adapts the engine to the backlog's host interface. Each call reads the engine's stage at that
 * moment, so a stage replaced or absent between calls is seen at once, with null or zero answers
 * while there is none; voice replay and logging go straight to the engine.
 */
#include "engine/backlog_host.h"

#include "engine/quenlow.h"
#include "stage/stage.h"
#include "text/message_fonts.h"

namespace quenlow {

namespace {

class CEngineBacklogHost : public IBacklogHost {
public:
    explicit CEngineBacklogHost(CQuenlow& engine) : engine_(engine) {}

    IMessageText* CurrentMessageLayer() override {
        return engine_.stage ? engine_.stage->GetCurrentMessageLayer() : nullptr;
    }
    IMessageText* FindMessageLayer(const std::string& name) override {
        return engine_.stage ? engine_.stage->FindMessageLayer(name) : nullptr;
    }
    std::shared_ptr<IGraphicsRenderer> GraphicsRenderer() override {
        return engine_.stage ? engine_.stage->GraphicsRenderer() : nullptr;
    }
    std::shared_ptr<CFontRenderer> MakeFontRenderer() override {
        // Building fonts needs the file factory and image loaders that only CStage offers; any
        // other stage yields no renderer.
        auto* stage = dynamic_cast<CStage*>(engine_.stage.get());
        if (!stage) return nullptr;
        return MakeMessageFontRenderer(stage->GetFileFactory(), stage->GetImageLoaders(), GraphicsRenderer());
    }
    float LayoutOffsetX() override { return engine_.stage ? engine_.stage->GetLayoutOffsetX() : 0.0f; }
    float LayoutOffsetY() override { return engine_.stage ? engine_.stage->GetLayoutOffsetY() : 0.0f; }
    std::string BacklogMessageLayer() override { return engine_.backlogMessageLayer; }
    void PlayVoice(CScriptBlock& voice) override { engine_.TagSePlay(voice, true); }
    // The message goes in as an argument to a fixed format, so percent signs in it are printed as
    // they stand.
    void Log(int level, const std::string& message) override { engine_.Log(level, "%s", message.c_str()); }

private:
    CQuenlow& engine_;
};

}  // namespace

std::shared_ptr<IBacklogHost> MakeEngineBacklogHost(CQuenlow& engine) {
    return std::make_shared<CEngineBacklogHost>(engine);
}

}  // namespace quenlow
