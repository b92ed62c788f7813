#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/text_tween_info.h"
#include "text/text_property.h"

namespace quenlow {

class CLayerSet;
class CSurfaceManager;
class IDisplayObject;
class ISurface;
class IGraphicsRenderer;
class IImageLoader;

// A message text layer as the engine drives it: the click wait asks whether
// the text has finished appearing, a click completes it, hiding the message
// window and the backlog show and hide it with the layer's transitions, and a
// click-wait glyph can follow the end of its text. Implemented by the text
// layers (`CLinkableTextLayer`).
class IMessageText {
public:
    virtual ~IMessageText() = default;

    // True when every "show" effect of the text has ended (all text visible).
    virtual bool AreShowTweensDone() = 0;
    // True when every "clear" effect has ended (the cleared text is gone).
    virtual bool AreClearTweensDone() = 0;
    // Ends every running text effect at once (the whole text appears).
    virtual void FinishTweens() = 0;
    // As FinishTweens, and the layer is drawn again.
    virtual void FinishTweensAndInvalidate() = 0;
    // Shows (or, with "out" effects, hides) the text with these effects;
    // continueFlag set goes on from effects already running.
    virtual void ShowText(const TextTweenList& transitions, bool continueFlag) = 0;
    virtual void EnableLinks() = 0;
    virtual void DisableLinks() = 0;
    // The object placed right after the end of the text (null: none).
    virtual void SetTailObject(std::shared_ptr<IDisplayObject> object) = 0;
    // The layer's text style (position, faces, colours, style bits, ...) for
    // the text that follows; the font tags replace it as a whole.
    virtual const CTextProperty& GetTextStyle() = 0;
    virtual void SetTextStyle(const CTextProperty& style) = 0;
    // The width of the widest line up to the current one, and the top of
    // the current line plus its height, in pixels.
    virtual float GetTextWidth() { return 0.0f; }
    virtual float GetTextHeight() { return 0.0f; }

    // What the text tags put into the layer, in the text-encoding mode. Text
    // and blocks return the number of characters made since the last clear,
    // -1 for a block wider than the layer and -2 for a full page; *rest is
    // then the offset of the first byte not added. Idle layers add nothing.
    virtual std::int32_t AddText(const char* /*text*/, std::size_t* /*rest*/) { return 0; }
    // One unbreakable block with a ruby reading over it.
    virtual std::int32_t AddBlock(const std::string& /*text*/, const std::string& /*ruby*/) { return 0; }
    // Ends the line (nothing when onlyIfNotEmpty and the line is empty).
    virtual void NewLine(bool /*onlyIfNotEmpty*/) {}
    // Empties the layer, the old text leaving with these effects.
    virtual void Clear(const TextTweenList& /*transitions*/) {}
    virtual void ClearNow() {}
    // Line-breaking rules: characters that may not begin (head) or end
    // (foot) a line, empty sets for the defaults; bracket pairs that indent
    // the lines after them; characters that join into one block.
    virtual void SetKinsoku(const std::set<std::string>& /*head*/, const std::set<std::string>& /*foot*/) {}
    virtual void SetIndentPairs(const std::map<std::string, std::string>& /*pairs*/, std::int32_t /*limit*/,
                                bool /*nesting*/) {}
    virtual void SetJoinChars(const std::set<std::string>& /*joinSet*/) {}
    // The text added from BeginLink to EndLink is one link; a click on it
    // disables every link of the layer and then runs the handler.
    virtual void BeginLink(std::function<void()> /*handler*/) {}
    virtual void EndLink() {}
};

// The stage as the engine core sees it: the layer tree, the message layers,
// the screen transition, the movie and the avoid screen. Implemented by
// `CStage` (graphics); tests use a recording fake.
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
