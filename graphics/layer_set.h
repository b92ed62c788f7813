#pragma once

#include <map>
#include <memory>
#include <string>

#include "graphics/display_object.h"
#include "graphics/layer.h"
#include "graphics/renderer.h"

namespace quenlow {

// True when every byte is a decimal digit, '-' allowed first; the empty name
// and "-" count as integer names.
bool IsIntegerName(const std::string& name);
// The order of layer names: integer names first, numerically; the other
// names after them by unsigned bytes, a prefix first.
bool LayerNameLess(const std::string& a, const std::string& b);

struct LayerNameOrder {
    bool operator()(const std::string& a, const std::string& b) const { return LayerNameLess(a, b); }
};

// One node of the layer tree, with a fore page (what the screen shows) and a
// back page (where scripts change things); a flip makes the back page the
// fore page. A container holds named child sets, drawn in name order (the
// last name on top); the other kinds hold one display object or one image
// layer per page.
class CLayerSet : public ILayer, public std::enable_shared_from_this<CLayerSet> {
public:
    enum KIND : int { KIND_CONTAINER = 0, KIND_OBJECT = 1, KIND_LAYER = 2 };
    using ChildMap = std::map<std::string, std::shared_ptr<CLayerSet>, LayerNameOrder>;

    // The display object of a container's page: the set's own position,
    // alpha and effects; it updates, draws and measures the set's children.
    class CPropertyHolder : public CDisplayObject {
    public:
        explicit CPropertyHolder(CLayerSet* set) : set_(set) {}
        std::shared_ptr<IDisplayObject> Clone(bool copy) override;
        void OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) override;
        void OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) override;
        void GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) override;
        void GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) override;
        CLayerSet* GetSet() const { return set_; }

    private:
        friend class CLayerSet;
        CLayerSet* set_;
    };

    // A container.
    explicit CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer);
    // One display object (a text layer, a backlog, a slider).
    CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<IDisplayObject> object);
    // One image layer per page.
    CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<ILayer> layer);
    ~CLayerSet() override;

    // IDisplayObject, forwarded to the pages.
    std::shared_ptr<IDisplayObject> Clone(bool copy) override;
    void Update(const CMatrix2D& parent, float parentAlpha) override;
    void Draw(const CMatrix2D& parent, float parentAlpha) override;
    float GetLeft() const override { return Fore().GetLeft(); }
    float GetTop() const override { return Fore().GetTop(); }
    float GetRight() const override { return Fore().GetRight(); }
    float GetBottom() const override { return Fore().GetBottom(); }
    float GetWidth() const override { return Fore().GetWidth(); }
    float GetHeight() const override { return Fore().GetHeight(); }
    float GetAlpha() const override { return Fore().GetAlpha(); }
    float GetAnchorX() const override { return Fore().GetAnchorX(); }
    float GetAnchorY() const override { return Fore().GetAnchorY(); }
    float GetScaleX() const override { return Fore().GetScaleX(); }
    float GetScaleY() const override { return Fore().GetScaleY(); }
    float GetRotate() const override { return Fore().GetRotate(); }
    bool GetReverseX() const override { return Fore().GetReverseX(); }
    bool GetReverseY() const override { return Fore().GetReverseY(); }
    const TRect<float>& GetClip() const override { return Fore().GetClip(); }
    int GetBlendMode() const override { return Fore().GetBlendMode(); }
    bool GetNegative() const override { return Fore().GetNegative(); }
    bool GetGrayscale() const override { return Fore().GetGrayscale(); }
    std::uint32_t GetColorMultiply() const override { return Fore().GetColorMultiply(); }
    bool GetVisible() const override { return Fore().GetVisible(); }
    std::uint32_t GetDirtyFlags() const override { return Fore().GetDirtyFlags(); }
    void SetLeft(float v) override;
    void SetTop(float v) override;
    void SetAlpha(float v) override;
    void SetAnchorX(float v) override;
    void SetAnchorY(float v) override;
    void SetScaleX(float v) override;
    void SetScaleY(float v) override;
    void SetRotate(float degrees) override;
    void SetReverseX(bool v) override;
    void SetReverseY(bool v) override;
    void SetClip(const TRect<float>& clip) override;
    void SetBlendMode(int mode) override;
    void SetNegative(bool v) override;
    void SetGrayscale(bool v) override;
    void SetColorMultiply(std::uint32_t color) override;
    void SetVisible(bool v) override;
    void AddDirtyFlags(std::uint32_t flags) override;
    void GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) override;
    void GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) override;

    // ILayer, by kind.
    std::shared_ptr<ISurface> GetSurface() override;
    std::shared_ptr<ISurface> GetMask() override;
    std::uint32_t GetColorKey() override;
    void GetMaskTransition(int& vague, int& step) override;
    int GetClickableThreshold() override;
    bool GetDraggable() override;
    TRect<float> GetDragArea() override;
    Handler GetHandler(EVENT_TYPE type) override;
    bool IsHandlerEnabled(EVENT_TYPE type) override;
    void SetSurface(std::shared_ptr<ISurface> surface) override;
    void SetMask(std::shared_ptr<ISurface> mask) override;
    void SetColorKey(std::uint32_t key) override;
    void SetMaskTransition(int vague, int step) override;
    void SetClickableThreshold(int threshold) override;
    void SetDraggable(bool draggable) override;
    void SetDragArea(const TRect<float>& area) override;
    void SetHandler(EVENT_TYPE type, Handler handler) override;
    void SetHandlerEnabled(EVENT_TYPE type, bool enabled) override;
    void BeginDrag() override;

    virtual void UpdateBack(const CMatrix2D& matrix, float alpha);
    virtual void DrawBack(const CMatrix2D& matrix, float alpha);
    virtual int GetKind() const { return kind_; }
    virtual std::shared_ptr<IDisplayObject> GetBackPage() { return pages_[backPage_]; }
    // The back page, given an object of its own first.
    virtual std::shared_ptr<IDisplayObject> PrepareBackPage();
    // The set under a dotted name, looked up in the back children.
    virtual std::shared_ptr<CLayerSet> FindChild(const std::string& name);
    virtual ChildMap& GetForeChildren() { return children_[foreChildren_]; }
    virtual ChildMap& GetBackChildren() { return children_[backChildren_]; }
    virtual bool IsDirty(bool back);
    // Inserts, replaces or (with no child) removes under a dotted name, on
    // the back page.
    virtual void AddChild(const std::string& name, std::shared_ptr<CLayerSet> child);
    virtual void SetIntermediateRender(bool on);
    virtual void GetBackBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal);
    virtual void GetBackBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal);
    virtual void Flip();
    virtual void UpdateChildren(const CMatrix2D& matrix, float alpha);
    virtual void DrawChildren(const CMatrix2D& matrix, float alpha);
    virtual void GetChildrenBounds(TRect<float>& rect, const CMatrix2D& matrix);
    virtual void GetChildrenBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix);

    std::shared_ptr<IDisplayObject> GetForePage() const { return pages_[forePage_]; }
    std::shared_ptr<ILayer> GetForeLayer() const { return layers_[forePage_]; }
    std::shared_ptr<ILayer> GetBackLayer() const { return layers_[backPage_]; }
    std::shared_ptr<ILayer> GetIntermediateLayer(bool back) const { return back ? backIntermediate_ : foreIntermediate_; }
    bool IsDrawingBack() const { return drawingBack_; }

protected:
    // Takes over every member of another set (the children maps copied entry
    // by entry, everything else shared).
    void CopySetFrom(const CLayerSet& other);
    const IDisplayObject& Fore() const;
    template <class F>
    void ToPages(F f);
    template <class F>
    void ToLayers(F f);
    bool HasIntermediate() const { return foreIntermediate_ || backIntermediate_; }
    void DrawPlain(const CMatrix2D& matrix, float alpha);

    std::shared_ptr<IGraphicsRenderer> renderer_;
    int kind_ = KIND_CONTAINER;
    std::shared_ptr<IDisplayObject> pages_[2];
    std::shared_ptr<ILayer> layers_[2];
    ChildMap children_[2];
    int forePage_ = 0, backPage_ = 0;
    int foreChildren_ = 0, backChildren_ = 0;
    std::shared_ptr<ILayer> foreIntermediate_, backIntermediate_;
    std::shared_ptr<ISurface> mask_;
    int intermediateDirty_ = 0;
    bool drawingBack_ = false;
};

}  // namespace quenlow
