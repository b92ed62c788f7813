#pragma once

#include <memory>

#include "foundation/file.h"
#include "graphics/image_loaders.h"
#include "graphics/renderer.h"
#include "text/font_renderer.h"

namespace quenlow {

// The font renderer of a message layer over its three sources in order of
// preference: font files through the file factory, pre-rendered fonts through
// the image loaders and the file factory, installed families.
std::shared_ptr<CFontRenderer> MakeMessageFontRenderer(std::shared_ptr<CFileFactory> fileFactory,
                                                       std::shared_ptr<CImageLoaders> imageLoaders,
                                                       std::shared_ptr<IGraphicsRenderer> graphicsRenderer);

}  // namespace quenlow
