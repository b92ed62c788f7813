/*
 * Writes a fontconfig file into its own temporary folder, listing the given font folders and
 * includes, and points FONTCONFIG_FILE at that file while the object lives.
 */
#include "support/font_fixtures.h"

namespace quenlow::test {

PrivateFontConfig::PrivateFontConfig(const std::vector<std::string>& folders, const std::vector<std::string>& includes) {
    std::string conf = "<?xml version=\"1.0\"?>\n<fontconfig>\n";
    for (const std::string& folder : folders) conf += "  <dir>" + folder + "</dir>\n";
    for (const std::string& file : includes) conf += "  <include ignore_missing=\"yes\">" + file + "</include>\n";
    // The cache folder sits inside the temporary folder, so cache files go away with it.
    conf += "  <cachedir>" + dir_.Path() + "/cache</cachedir>\n</fontconfig>\n";
    file_ = dir_ / "fonts.conf";
    WriteFile(file_, conf);
    env_.Set("FONTCONFIG_FILE", file_);
    env_.Set("FONTCONFIG_PATH", std::nullopt);
}

}  // namespace quenlow::test
