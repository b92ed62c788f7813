#include "platform/font_families.h"

#include <fontconfig/fontconfig.h>

#include <cstring>

namespace quenlow::platform {

bool ListInstalledFontFaces(std::vector<InstalledFontFace>* out) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return false;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SPACING, FC_FONTFORMAT, FC_LANG, nullptr);
    FcFontSet* fonts = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
    const bool listed = fonts != nullptr;
    if (fonts) {
        for (int i = 0; i < fonts->nfont; ++i) {
            FcPattern* font = fonts->fonts[i];
            InstalledFontFace face;
            FcChar8* text = nullptr;
            for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &text) == FcResultMatch; ++n)
                face.families.emplace_back(reinterpret_cast<const char*>(text));
            if (FcPatternGetString(font, FC_FONTFORMAT, 0, &text) == FcResultMatch) {
                const char* format = reinterpret_cast<const char*>(text);
                face.scalableOutline = std::strcmp(format, "TrueType") == 0 || std::strcmp(format, "CFF") == 0;
            }
            int spacing = FC_PROPORTIONAL;
            if (FcPatternGetInteger(font, FC_SPACING, 0, &spacing) == FcResultMatch)
                face.fixedPitch = spacing == FC_DUAL || spacing == FC_MONO || spacing == FC_CHARCELL;
            FcLangSet* langs = nullptr;
            if (FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch)
                face.japanese = FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) != FcLangDifferentLang;
            if (!face.families.empty()) out->push_back(std::move(face));
        }
        FcFontSetDestroy(fonts);
    }
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return listed;
}

}  // namespace quenlow::platform
