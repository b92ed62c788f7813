/*
 * Reads fontconfig's view of the installed fonts in two ways: it lists every face with its family
 * names and a few traits, and it resolves one family, weight and slant to a face file. Listing
 * loads a fresh configuration on each call and frees it before returning. Matching reuses one
 * configuration, rebuilt only when FONTCONFIG_FILE or FONTCONFIG_PATH change. It accepts
 * fontconfig's answer only when the asked family is among the answer's names, and it reports bold
 * and italic as the face's own, not as synthesised.
 */
#include "platform/font_families.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <cstring>

namespace quenlow::platform {

bool ListInstalledFontFaces(std::vector<InstalledFontFace>* out) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return false;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SPACING, FC_FONTFORMAT, FC_LANG, nullptr);
    // When the pattern or the object set could not be made, no listing is attempted. The cleanup
    // below still frees whichever one exists, and the call returns false.
    FcFontSet* fonts = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
    const bool listed = fonts != nullptr;
    if (fonts) {
        for (int i = 0; i < fonts->nfont; ++i) {
            FcPattern* font = fonts->fonts[i];
            InstalledFontFace face;
            FcChar8* text = nullptr;
            // Reads the family at index 0, 1, 2 and so on until fontconfig reports no value, so a
            // face with a Latin and localised names yields each of them.
            for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &text) == FcResultMatch; ++n)
                face.families.emplace_back(reinterpret_cast<const char*>(text));
            if (FcPatternGetString(font, FC_FONTFORMAT, 0, &text) == FcResultMatch) {
                const char* format = reinterpret_cast<const char*>(text);
                // Any other format, or no format reported, leaves scalableOutline false.
                face.scalableOutline = std::strcmp(format, "TrueType") == 0 || std::strcmp(format, "CFF") == 0;
            }
            int spacing = FC_PROPORTIONAL;
            // Dual-width, monospaced and character-cell spacing all count as fixed pitch. A face
            // with no spacing value keeps fixedPitch false.
            if (FcPatternGetInteger(font, FC_SPACING, 0, &spacing) == FcResultMatch)
                face.fixedPitch = spacing == FC_DUAL || spacing == FC_MONO || spacing == FC_CHARCELL;
            FcLangSet* langs = nullptr;
            // Any answer but FcLangDifferentLang counts, so Japanese listed under another
            // territory also sets japanese.
            if (FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch)
                face.japanese = FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) != FcLangDifferentLang;
            // A face without any family name is dropped.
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

namespace quenlow::platform {

namespace {

// One configuration for the lookups, made again when the environment that
// chooses it changes (tests switch between private configurations).
class MatchConfig {
public:
    ~MatchConfig() {
        if (config_) FcConfigDestroy(config_);
    }
    FcConfig* Get() {
        // The key tells unset from empty. Env gives "" for an unset variable and "=" for one set
        // to empty, so switching between those two forces a reload.
        const std::string key = Env("FONTCONFIG_FILE") + '\n' + Env("FONTCONFIG_PATH");
        if (!config_ || key != key_) {
            if (config_) FcConfigDestroy(config_);
            config_ = FcInitLoadConfigAndFonts();
            key_ = key;
        }
        return config_;
    }

private:
    static std::string Env(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::string("=") + value : std::string();
    }
    FcConfig* config_ = nullptr;
    std::string key_;
};

// Family names compare as fontconfig compares them: blanks and ASCII case do
// not count.
bool SameFamilyName(const std::string& a, const std::string& b) {
    auto fold = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == ' ') continue;
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return out;
    };
    return fold(a) == fold(b);
}

}  // namespace

bool MatchInstalledFont(const std::string& family, bool bold, bool italic, InstalledFontMatch* out) {
    // One configuration lives for the process, and its destructor frees it at exit.
    static MatchConfig config;
    FcConfig* fc = config.Get();
    // An empty family never matches, though the configuration is still loaded or refreshed first.
    if (!fc || family.empty()) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Applies the configuration's rules and then fills in default values, before matching.
    FcConfigSubstitute(fc, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(fc, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;

    InstalledFontMatch found;
    bool hasFamily = false;
    FcChar8* text = nullptr;
    // Every family is copied into std::string because the strings point into match, which is freed
    // below.
    for (int n = 0; FcPatternGetString(match, FC_FAMILY, n, &text) == FcResultMatch; ++n) {
        found.families.emplace_back(reinterpret_cast<const char*>(text));
        if (SameFamilyName(found.families.back(), family)) hasFamily = true;
    }
    if (FcPatternGetString(match, FC_FILE, 0, &text) == FcResultMatch) found.file = reinterpret_cast<const char*>(text);
    int value = 0;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &value) == FcResultMatch) found.index = value;
    // DemiBold and anything heavier count as bold.
    if (FcPatternGetInteger(match, FC_WEIGHT, 0, &value) == FcResultMatch) found.bold = value >= FC_WEIGHT_DEMIBOLD;
    if (FcPatternGetInteger(match, FC_SLANT, 0, &value) == FcResultMatch) found.italic = value != FC_SLANT_ROMAN;
    // A configuration that synthesises (emboldening, a shearing matrix)
    // reports the asked weight and slant for a face that has neither.
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden) == FcResultMatch && embolden) found.bold = false;
    FcMatrix* matrix = nullptr;
    // A non-zero xy term is a shear, an oblique that the renderer makes rather than the face.
    if (FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix && matrix->xy != 0.0)
        found.italic = false;
    FcPatternDestroy(match);
    // A substitute face, or an answer without a file path, fails and leaves *out untouched.
    if (!hasFamily || found.file.empty()) return false;
    *out = std::move(found);
    return true;
}

}  // namespace quenlow::platform
