#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/param_map.h"
#include "graphics/layer_set.h"
#include "graphics/surface_manager.h"

namespace quenlow {

class IVideoLayer;
class CQuenlowLayer;

// The parameters of a layer tag: name to value.
using LayerParameters = CParamMap;
// Engine layers by their full dotted names.
using LayerPropertyMap = std::map<std::string, std::shared_ptr<CQuenlowLayer>>;

// The uses of cached images that one engine layer holds: every Get made for
// it is recorded here and handed back exactly once when the last copy of the
// layer goes, whether or not the layer still shows the image (a mask that the
// layer refused, two frames of one image, a page cloned before a flip).
class CSurfaceUses {
public:
    explicit CSurfaceUses(std::shared_ptr<CSurfaceManager> cache) : cache_(std::move(cache)) {}
    ~CSurfaceUses();
    CSurfaceUses(const CSurfaceUses&) = delete;
    CSurfaceUses& operator=(const CSurfaceUses&) = delete;

    void Add(std::shared_ptr<ISurface> surface);
    // Hands one recorded use of the surface back to the cache; false when
    // none is recorded.
    bool Release(ISurface* surface);
    int Count(ISurface* surface) const;
    std::size_t Size() const { return surfaces_.size(); }

private:
    std::shared_ptr<CSurfaceManager> cache_;
    std::vector<std::shared_ptr<ISurface>> surfaces_;
};

// The layer set that the stage's tree is made of and that scripts work on:
// the root, image and animation layers (one image layer per page), movie
// layers, and message text layers or backlogs wrapped as one display object.
// It knows the surface cache (to load, hand back and edit images), the tweens
// that run on it, an optional movie, a single-page mode, drag suspension,
// the property parser, pixel filters and the layer edit.
class CQuenlowLayer : public CLayerSet {
public:
    // A container.
    CQuenlowLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CSurfaceManager> cache);
    // One display object (kind 1).
    CQuenlowLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CSurfaceManager> cache,
                  std::shared_ptr<IDisplayObject> object);
    // One display object whose back page is always its fore page.
    CQuenlowLayer(bool singlePage, std::shared_ptr<IGraphicsRenderer> renderer,
                  std::shared_ptr<CSurfaceManager> cache, std::shared_ptr<IDisplayObject> object);
    // One image layer per page (kind 2), optionally playing a movie into its
    // surface.
    CQuenlowLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CSurfaceManager> cache,
                  std::shared_ptr<ILayer> layer, std::shared_ptr<IVideoLayer> video = nullptr);
    // Stops the layer's tweens; the recorded image uses go back to the cache
    // with the last copy of the layer.
    ~CQuenlowLayer() override;

    // A new container on the same renderer and cache; with copy a full copy
    // (sharing the recorded image uses).
    std::shared_ptr<IDisplayObject> Clone(bool copy) override;
    // A movie decodes its due frame into the surface before each draw.
    void Draw(const CMatrix2D& parent, float parentAlpha) override;
    void DrawBack(const CMatrix2D& matrix, float alpha) override;
    // With the single-page flag the fore page is returned and nothing cloned.
    std::shared_ptr<IDisplayObject> PrepareBackPage() override;
    // Always dirty while a movie plays into the layer.
    bool IsDirty(bool back) override;
    // A container switches its whole subtree.
    void SetHandlerEnabled(EVENT_TYPE type, bool enabled) override;

    // The named layer (back page) and every layer below it under full dotted
    // names; an empty name lists the children, each name after the prefix.
    virtual void EnumerateProperties(const std::string& name, LayerPropertyMap& out, const std::string& prefix);
    virtual void EnumerateAllProperties(const std::string& name, LayerPropertyMap& out);
    // The property parser on the back page.
    virtual void SetProperties(const LayerParameters& parameters);
    virtual void AddTween(std::int32_t id);
    // A remembered tween that goes on when the layer goes (its setter must
    // not hold the layer): it still reaches its end and completes. Stop and
    // finish reach it as any other.
    void AddTweenOutlivingLayer(std::int32_t id);
    virtual void StopTweens();
    virtual void FinishTweens();
    virtual bool IsVideoPlaying();
    virtual void SetDragSuspended(bool suspend);
    // The pixel filter "mode" over the surface; an error text, empty on
    // success (and for an unknown mode, which changes nothing).
    virtual std::string ApplyFilter(std::shared_ptr<ISurface> surface, const LayerParameters& parameters);
    // The layer edit: the filter on the layer's image (each frame of an
    // animation), on a private copy when another layer shows the same image.
    virtual std::string Edit(const LayerParameters& parameters);

    // An image for this layer from the cache, its use recorded; null when it
    // cannot be loaded.
    std::shared_ptr<ISurface> LoadImage(const std::string& name);
    // Records a use obtained from the cache's Get for this layer.
    void AdoptImageUse(std::shared_ptr<ISurface> surface);
    const std::shared_ptr<CSurfaceUses>& GetImageUses() const { return uses_; }

    float GetShownAlpha() const { return shownAlpha_; }
    void SetShownAlpha(float alpha) { shownAlpha_ = alpha; }
    const std::shared_ptr<CSurfaceManager>& GetSurfaceCache() const { return cache_; }
    const std::shared_ptr<IVideoLayer>& GetVideo() const { return video_; }
    bool IsSinglePage() const { return singlePage_; }
    const std::set<std::int32_t>& GetTweenIds() const { return tweenIds_; }

protected:
    void CopyEngineLayerFrom(const CQuenlowLayer& other);
    // Steps of the edit on one image layer.
    std::string EditLayer(ILayer& layer, const char* noSurface, const char* noPixels,
                          const LayerParameters& parameters);

    float shownAlpha_ = 1.0f;
    std::shared_ptr<CSurfaceManager> cache_;
    std::shared_ptr<IVideoLayer> video_;
    bool singlePage_ = false;
    std::set<std::int32_t> tweenIds_;
    std::set<std::int32_t> outlivingTweenIds_;
    bool dragSuspended_[2] = {false, false};
    std::shared_ptr<CSurfaceUses> uses_;
};

// Applies the layer-tag properties present in the parameters to the object,
// in this order: left, top, alpha (0-255), anchorx, anchory, rotate (degrees),
// xscale, yscale (percent), reversex, reversey, clip ("x,y,w,h"), layermode,
// negative, grayscale, colormultiply (hexadecimal), visible. Flags are true
// unless the text is exactly "0".
void SetLayerProperties(IDisplayObject& object, const LayerParameters& parameters);

// The texts of the layer edit and the filters.
extern const char* const kLayerNoSurface;          // the layer has no surface
extern const char* const kLayerNoPixels;           // the layer's pixels cannot be changed
extern const char* const kAnimationNoSurface;      // a frame has no surface
extern const char* const kAnimationNoPixels;       // a frame's pixels cannot be changed
extern const char* const kImageNotFound;           // the file is missing or not an image
extern const char* const kImageEconomized;         // the image was loaded without pixel memory

}  // namespace quenlow
