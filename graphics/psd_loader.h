#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/image_loaders.h"
#include "graphics/renderer.h"
#include "graphics/layer.h"

namespace quenlow {

// Photoshop documents with 8 bits per channel in RGB: Load reads the merged
// image; the layer records can be read one image per layer.
class CPsdLoader : public IImageLoader {
public:
    // One layer record with its pixels, bottom layer first.
    struct CLayerImage {
        std::string name;
        int left = 0;
        int top = 0;
        int blendMode = 0;  // 0 normal, 2 multiply, 4 screen
        int opacity = 255;  // 0..255
        std::shared_ptr<ISurface> surface;
    };

    CPsdLoader() = default;
    ~CPsdLoader() override = default;

    void GetExtensions(std::vector<std::string>& extensions) override;
    bool Load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) override;

    // Reads every layer record (surfaces made by the renderer) and the
    // document's size. True on failure; a layer with a user mask or a channel
    // of unknown compression empties the list and fails.
    virtual bool LoadLayerImages(std::vector<CLayerImage>& out, int& width, int& height,
                                 std::shared_ptr<CFile> file, std::shared_ptr<IGraphicsRenderer> renderer);
    // Every layer record as an image layer of the renderer (position, blend
    // mode, opacity and surface) under its name, bottom layer first. True on
    // failure; a user mask or an unknown compression empties the list.
    virtual bool LoadLayers(std::vector<std::pair<std::string, std::shared_ptr<ILayer>>>& out, int& width,
                            int& height, std::shared_ptr<CFile> file, std::shared_ptr<IGraphicsRenderer> renderer);

private:
    // The records and pixels; cleared tells whether the reading got as far
    // as emptying the list.
    bool ReadLayers(std::vector<CLayerImage>& out, int& width, int& height, CFile& file, IGraphicsRenderer& renderer,
                    bool& cleared);

    // Whether colours of partly transparent pixels are converted back from
    // the white matte.
    bool unmatte_ = true;
};

}  // namespace quenlow
