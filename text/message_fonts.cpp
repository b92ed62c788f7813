/*
 * Builds the font renderer the message layers draw with. CFontRenderer receives the three sources
 * in the vector's order, and both file-based sources share the one file factory.
 */
#include "text/message_fonts.h"

#include "text/freetype_font.h"
#include "text/rendered_font.h"
#include "text/system_font.h"

namespace quenlow {

std::shared_ptr<CFontRenderer> MakeMessageFontRenderer(std::shared_ptr<CFileFactory> fileFactory,
                                                       std::shared_ptr<CImageLoaders> imageLoaders,
                                                       std::shared_ptr<IGraphicsRenderer> graphicsRenderer) {
    std::vector<std::shared_ptr<CFont>> sources{
        std::make_shared<CFreeTypeFont>(fileFactory),
        std::make_shared<CRenderedFont>(std::move(imageLoaders), fileFactory),
        std::make_shared<CSystemFont>(),
    };
    // The graphics renderer goes to the font renderer, not to any source.
    return std::make_shared<CFontRenderer>(std::move(sources), std::move(graphicsRenderer));
}

}  // namespace quenlow
