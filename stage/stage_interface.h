#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "text/message_text.h"

namespace quenlow {

class CLayerSet;
class CSurfaceManager;
class IDisplayObject;
class ISurface;
class IGraphicsRenderer;
class IImageLoader;

// The stage as the engine core sees it: the layer tree, the message layers,
// the screen transition, the movie and the avoid screen. Implemented by
// `CStage`; tests use a recording fake.
class IStage {
public:
    virtual ~IStage() = default;

    // The update pass of the layer tree, once per frame.
    virtual void UpdateLayers() = 0;

    // The root of the layer tree (a container). Never null.
    virtual std::shared_ptr<CLayerSet> GetRootLayer() = 0;
    // A new empty container layer on the stage's renderer (not in the tree).
    virtual std::shared_ptr<CLayerSet> CreateContainerLayer() = 0;
    // Dragging on the root layer suspended (message window hidden, backlog,
    // avoid screen) or resumed.
    virtual void SetDragSuspended(bool suspended) = 0;
    // True when the root layer holds a layer of that name that plays a movie.
    virtual bool IsLayerVideoPlaying(const std::string& name) = 0;

    // The current message layer; never null once the stage exists.
    virtual IMessageText* GetCurrentMessageLayer() = 0;
    // The message layer of that name, or null when none was made.
    virtual IMessageText* FindMessageLayer(const std::string& name) = 0;
    // Makes the message layer of that name when there is none; which layer
    // receives text does not change.
    virtual void CreateMessageLayer(const std::string& name) = 0;

    // The screen transition: 0 none, 1 crossfade, 2 rule image.
    virtual int GetTransitionMode() = 0;
    // A cross-fade from the fore page to the back page: mode 1, with the
    // transition layer (the back page drawn over the fore one) at this
    // alpha; a tween raises it from 0 to 1 and Flip ends it.
    virtual void SetCrossfadeAlpha(float /*alpha*/) {}
    // Ends a transition and shows the back page: a rule image's mask is
    // cleared and its mask transition reset, the mode becomes 0, the back
    // page is marked for rendering and the root layer flips.
    virtual void Flip() = 0;

    // The full-window movie: whether one runs, and ending it.
    virtual bool IsVideoRunning() = 0;
    virtual void StopVideo() = 0;
    // Plays a file (an engine name) over the whole window at a volume in per
    // mille.
    virtual void PlayVideo(const std::string& name, int volume) {}

    // The avoid screen's cover drawn over everything: the image file, or
    // "" to remove the cover.
    virtual void SetAvoidImage(const std::string& file) = 0;

    // Makes the named message layer current (made on first use). mode
    // above 0 puts it into the layer tree under its name, below 0 takes it
    // out, 0 leaves its place. Returns the layer (never null).
    virtual IMessageText* SelectMessageText(const std::string& name, int mode) = 0;
    // The names of the message layers that stand in the layer tree, in byte
    // order.
    virtual std::vector<std::string> MessageLayersInTree() = 0;
    // Removes a user-interface object (a slider) by id; an unknown id does
    // nothing.
    virtual void DeleteUiLayer(const std::string& /*id*/) {}

    // A boot in place: a new empty root layer, the message layers' effects
    // stopped and the message layers made anew ("backlog" and the default ""
    // selected, "" current), the UI layers emptied.
    virtual void ResetLayers() = 0;

    // The draw pass of a frame (the main window calls it).
    virtual void DrawFrame() {}
    // The window's client size changed.
    virtual void OnResize() {}
    // The shell's controls (text field, dialog) painted into a surface of
    // window pixels: drawn at (x, y) after everything else, the letterbox
    // bars included, on either renderer and in snapshots. Set it again after
    // repainting the surface; a null surface removes it.
    virtual void SetOverlay(const std::string& name, std::shared_ptr<ISurface> surface, int x, int y) {}
    // Drawing with the software renderer (the window is then never laid out
    // again nor switched to full screen).
    virtual bool IsSoftwareRenderer() const { return false; }
    // The letterbox layout: window pixels = game pixels x scale + offset.
    virtual float GetLayoutScale() const { return 1.0f; }
    virtual float GetLayoutOffsetX() const { return 0.0f; }
    virtual float GetLayoutOffsetY() const { return 0.0f; }

    // The stage's surface cache, renderer and image loaders, as Lua's
    // bindSurface, unbindSurface and restoreFontCache reach them; null when
    // the stage has none.
    virtual std::shared_ptr<CSurfaceManager> SurfaceCache() { return nullptr; }
    virtual std::shared_ptr<IGraphicsRenderer> GraphicsRenderer() { return nullptr; }
    virtual std::shared_ptr<IImageLoader> ImageLoader() { return nullptr; }
};

}  // namespace quenlow
