#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/pack_file.h"
#include "graphics/display_object.h"
#include "graphics/image_loaders.h"
#include "graphics/layer.h"
#include "graphics/renderer.h"
#include "graphics/surface_manager.h"
#include "media/window_video.h"
#include "platform/window_handle.h"
#include "stage/quenlow_layer.h"
#include "stage/stage_interface.h"

namespace quenlow {

class CStage;

// What the stage makes through others' classes: the GPU renderer (tried
// first unless software rendering is asked for; none, or one whose
// Initialize fails, leaves the software renderer), the message layers (a
// display object that is also an IMessageText; by default a linkable text
// layer with its own font renderer) and the full-window movie player (none:
// no movie ever owns the window). The program's parts come from
// MakeProgramStageParts and the program's wiring; tests give their own.
struct CStageParts {
    std::function<std::shared_ptr<IGraphicsRenderer>()> makeGpuRenderer;
    std::function<std::shared_ptr<IDisplayObject>(CStage& stage, const std::string& name)> makeMessageLayer;
    std::function<std::shared_ptr<IWindowVideo>(platform::WindowHandle window)> makeVideo;
};
CStageParts MakeProgramStageParts();

// The engine's screen: the renderer, the files, loaders and cache that images
// come through, the layer tree with its fore and back pages, the message
// layers, the UI layers (sliders), the avoid screen, the screen transition,
// the snapshot and the letterbox layout that maps the fixed stage size onto
// the window. Every frame the engine runs UpdateLayers and the main window
// DrawFrame.
class CStage : public IStage {
public:
    struct MessageEntry {
        std::shared_ptr<IDisplayObject> layer;
        bool inTree = false;
    };
    // Byte order of the names ("10" before "9").
    using MessageMap = std::map<std::string, MessageEntry>;
    using TweenIdMap = std::map<std::string, std::set<std::int32_t>>;
    using UiLayerMap = std::map<std::string, std::shared_ptr<IDisplayObject>>;
    using DeletedLayers = std::vector<std::pair<std::string, std::shared_ptr<CQuenlowLayer>>>;

    // Transition modes.
    enum : int { TRANSITION_NONE = 0, TRANSITION_CROSSFADE = 1, TRANSITION_RULE = 2 };

    // Builds everything for the window from the settings (the command line's
    // "fsr", ini.ForceSoftwareRender, ini.Width, ini.Height, ini.SideCut,
    // ini.SidePicture, ini.SurfaceCacheSize).
    explicit CStage(platform::WindowHandle window, CStageParts parts = MakeProgramStageParts());
    // Stops the message layers' tweens.
    ~CStage() override;
    CStage(const CStage&) = delete;
    CStage& operator=(const CStage&) = delete;

    // IStage
    void UpdateLayers() override;
    std::shared_ptr<CLayerSet> GetRootLayer() override { return root_; }
    std::shared_ptr<CLayerSet> CreateContainerLayer() override;
    void SetDragSuspended(bool suspended) override;
    bool IsLayerVideoPlaying(const std::string& name) override;
    IMessageText* GetCurrentMessageLayer() override;
    IMessageText* FindMessageLayer(const std::string& name) override;
    void CreateMessageLayer(const std::string& name) override;
    int GetTransitionMode() override { return transitionMode_; }
    void Flip() override;
    bool IsVideoRunning() override { return video_ && video_->HasGraph(); }
    void StopVideo() override;
    void PlayVideo(const std::string& name, int volume) override;
    void SetAvoidImage(const std::string& file) override;
    void ResetLayers() override;
    IMessageText* SelectMessageText(const std::string& name, int mode) override {
        SelectMessageLayer(name, mode);
        return GetCurrentMessageLayer();
    }
    std::vector<std::string> MessageLayersInTree() override;
    void SetCrossfadeAlpha(float alpha) override {
        transitionMode_ = TRANSITION_CROSSFADE;
        if (transitionLayer_) transitionLayer_->SetAlpha(alpha);
    }
    void DeleteUiLayer(const std::string& id) override { uiLayers_.erase(id); }
    void DrawFrame() override;
    void OnResize() override;
    void SetOverlay(const std::string& name, std::shared_ptr<ISurface> surface, int x, int y) override;

    // Recomputes the screen matrix, the input mapping and the side bars.
    virtual void LayoutScreen();
    // Makes the named message layer current, creating it on first use. Mode
    // above 0 puts it into the tree under its name, below 0 takes it out, 0
    // leaves its place.
    virtual std::shared_ptr<IDisplayObject> SelectMessageLayer(const std::string& name, int mode);
    // Removes a layer from the back page, appending it and every layer below
    // it (full dotted names) to the list when one is given.
    virtual void DeleteLayers(const std::string& name, DeletedLayers* deleted);
    // Reads the window's last frame (bars included) into the snapshot.
    virtual void TakeSnapshot();
    // The snapshot's stage area scaled to width x height (32-bit RGB); none
    // before the first snapshot.
    virtual std::shared_ptr<CSurface> SaveSnapshot(int width, int height);
    // The setter of the rule transition's step tween.
    virtual void SetTransitionStep(int step) { transitionStep_ = step; }

    // What the transition tags set directly.
    void SetTransitionMode(int mode) { transitionMode_ = mode; }
    void SetTransitionVague(int vague) { transitionVague_ = vague; }
    int GetTransitionStep() const { return transitionStep_; }
    int GetTransitionVague() const { return transitionVague_; }
    const std::shared_ptr<ILayer>& GetTransitionLayer() const { return transitionLayer_; }
    // The 8-bit rule image (the transition tag tiles the rule into it).
    const std::shared_ptr<ISurface>& GetTransitionMask() const { return transitionMask_; }
    bool IsBackPageDirty() const { return backPageDirty_; }

    const std::shared_ptr<IGraphicsRenderer>& GetRenderer() const { return renderer_; }
    const std::shared_ptr<CQuenlowPackFileFactory>& GetFileFactory() const { return fileFactory_; }
    const std::shared_ptr<CImageLoaders>& GetImageLoaders() const { return loaders_; }
    const std::shared_ptr<CSurfaceManager>& GetSurfaceCache() const { return cache_; }
    std::shared_ptr<CSurfaceManager> SurfaceCache() override { return cache_; }
    std::shared_ptr<IGraphicsRenderer> GraphicsRenderer() override { return renderer_; }
    std::shared_ptr<IImageLoader> ImageLoader() override { return loaders_; }
    const std::shared_ptr<CQuenlowLayer>& GetRoot() const { return root_; }
    MessageMap& GetMessageLayers() { return messageLayers_; }
    TweenIdMap& GetMessageLayerTweens() { return messageLayerTweens_; }
    const std::shared_ptr<IDisplayObject>& GetCurrentMessageObject() const { return currentMessage_; }
    // The slider tag adds and removes its sliders here.
    UiLayerMap& GetUiLayers() { return uiLayers_; }
    const std::shared_ptr<ILayer>& GetAvoidLayer() const { return avoidLayer_; }
    const std::shared_ptr<IWindowVideo>& GetVideo() const { return video_; }
    const std::shared_ptr<CSurface>& GetSnapshot() const { return snapshot_; }
    float GetSnapshotOffsetX() const { return snapshotOffsetX_; }
    float GetSnapshotOffsetY() const { return snapshotOffsetY_; }

    bool IsSoftwareRenderer() const override { return software_; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    bool IsSideCut() const { return sideCut_; }
    float GetLayoutScale() const override { return layoutScale_; }
    float GetLayoutOffsetX() const override { return offsetX_; }
    float GetLayoutOffsetY() const override { return offsetY_; }
    const CMatrix2D& GetScreenMatrix() const { return screen_; }
    const std::shared_ptr<ILayer>& GetSideLayer(int index) const { return index == 0 ? side1_ : side2_; }

private:
    // Whether the first child drawn hides the whole stage: an opaque RGB
    // image at alpha 1 in normal mode, unrotated, covering every pixel.
    bool ForePageCoversStage();
    void StopMessageLayerTweens();
    void ReleaseAvoidLayer();
    // The picture of a movie that owns the window, as the player made it
    // (client-sized, bands black); false when it has none to show.
    bool DrawVideoFrame();

    CStageParts parts_;
    platform::WindowHandle window_;
    bool software_ = false;
    std::shared_ptr<IGraphicsRenderer> renderer_;
    std::shared_ptr<CQuenlowPackFileFactory> fileFactory_;
    std::shared_ptr<CImageLoaders> loaders_;
    std::shared_ptr<CSurfaceManager> cache_;
    std::shared_ptr<CQuenlowLayer> root_;
    std::shared_ptr<ILayer> transitionLayer_;
    std::shared_ptr<ISurface> transitionMask_;
    int transitionMode_ = TRANSITION_NONE;
    int transitionStep_ = 0;
    int transitionVague_ = 32;
    bool backPageDirty_ = true;
    MessageMap messageLayers_;
    TweenIdMap messageLayerTweens_;
    std::shared_ptr<IDisplayObject> currentMessage_;
    UiLayerMap uiLayers_;
    std::shared_ptr<ILayer> avoidLayer_;
    std::shared_ptr<ISurface> avoidSurface_;
    float layoutScale_ = 1.0f;
    float offsetX_ = 0.0f;
    float offsetY_ = 0.0f;
    std::shared_ptr<IWindowVideo> video_;
    std::shared_ptr<ISurface> videoSurface_;
    std::shared_ptr<ILayer> videoLayer_;
    const CMatrix2D identity_;
    CMatrix2D screen_;
    bool sideCut_ = false;
    std::shared_ptr<ILayer> side1_;
    std::shared_ptr<ILayer> side2_;
    std::shared_ptr<ISurface> sideSurface_;
    std::shared_ptr<CSurface> sidePicture_;
    std::shared_ptr<CSurface> snapshot_;
    float snapshotOffsetX_ = 0.0f;
    float snapshotOffsetY_ = 0.0f;
    int width_ = 0;
    int height_ = 0;
    int clearCountdown_ = 2;
    // The shell's controls in window pixels, drawn last, by name.
    std::map<std::string, std::shared_ptr<ILayer>> overlays_;
};

}  // namespace quenlow
