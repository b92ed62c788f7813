/*
 * Converts test images between the PamImage BGRA buffer, PAM files and surfaces. WritePam and
 * ReadPam reorder bytes between BGRA and the file's RGB or grey tuples. FromSurface and ToSurface
 * copy rows of four bytes per pixel to and from an ISurface.
 */
#include "support/pam_image.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "support/test_util.h"

namespace quenlow::test {

bool WritePam(const std::string& path, const PamImage& image) {
    std::ostringstream out;
    out << "P7\nWIDTH " << image.width << "\nHEIGHT " << image.height << "\nDEPTH " << (image.alpha ? 4 : 3)
        << "\nMAXVAL 255\nTUPLTYPE " << (image.alpha ? "RGB_ALPHA" : "RGB") << "\nENDHDR\n";
    std::string bytes = out.str();
    // Each pixel goes out as red, green, blue, with alpha last only when image.alpha is set; the
    // header's DEPTH follows the same choice.
    for (int i = 0; i < image.width * image.height; ++i) {
        const std::uint8_t* p = &image.bgra[i * 4];
        bytes.push_back(static_cast<char>(p[2]));
        bytes.push_back(static_cast<char>(p[1]));
        bytes.push_back(static_cast<char>(p[0]));
        if (image.alpha) bytes.push_back(static_cast<char>(p[3]));
    }
    WriteFile(path, bytes);
    return true;
}

bool ReadPam(const std::string& path, PamImage& image) {
    const std::string bytes = ReadFile(path);
    const std::size_t end = bytes.find("ENDHDR\n");
    if (bytes.compare(0, 3, "P7\n") != 0 || end == std::string::npos) return false;
    std::istringstream header(bytes.substr(3, end - 3));
    std::string key;
    int depth = 0, maxval = 0;
    // Keys other than the four read here, such as TUPLTYPE, have the rest of their line skipped.
    while (header >> key) {
        if (key == "WIDTH") header >> image.width;
        else if (key == "HEIGHT") header >> image.height;
        else if (key == "DEPTH") header >> depth;
        else if (key == "MAXVAL") header >> maxval;
        else std::getline(header, key);
    }
    // Only 8-bit samples with 1 to 4 channels are accepted; width and height may already have been
    // written into image when this fails.
    if (maxval != 255 || depth < 1 || depth > 4) return false;
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    const char* data = bytes.data() + end + 7;
    // The data after ENDHDR must hold count × depth bytes; a 2×2 RGB image needs 12.
    if (bytes.size() - (end + 7) < count * depth) return false;
    image.alpha = depth == 2 || depth == 4;
    // Starting at 255 leaves alpha opaque for depths 1 and 3. Depths 1 and 2 are grey and are
    // copied into blue, green and red, while depths 2 and 4 carry alpha.
    image.bgra.assign(count * 4, 255);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(data + i * depth);
        std::uint8_t* q = &image.bgra[i * 4];
        if (depth <= 2) {
            q[0] = q[1] = q[2] = p[0];
            if (depth == 2) q[3] = p[1];
        } else {
            q[2] = p[0], q[1] = p[1], q[0] = p[2];
            if (depth == 4) q[3] = p[3];
        }
    }
    return true;
}

std::string ImageMagickConvert() {
    // A stand-in script may sit earlier on the PATH; the package's own
    // program lives in /usr/bin.
    if (PathExists("/usr/bin/convert")) return "/usr/bin/convert";
    return HaveProgram("convert") ? "convert" : "";
}

PamImage FromSurface(ISurface& surface, bool alpha) {
    PamImage image;
    image.width = surface.GetWidth();
    image.height = surface.GetHeight();
    image.alpha = alpha;
    image.bgra.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    // Copied one GetRow pointer at a time; alpha only marks the image and leaves the pixel bytes
    // as they are.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(image.At(0, y), surface.GetRow(y), static_cast<std::size_t>(image.width) * 4);
    return image;
}

void ToSurface(const PamImage& image, ISurface& surface, ISurface::PIXEL_BITS bits) {
    // Create sizes the surface first; each row then takes width × 4 bytes from the image, whatever
    // bits was.
    surface.Create(image.width, image.height, bits, 0);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(surface.GetRow(y), image.At(0, y), static_cast<std::size_t>(image.width) * 4);
}

}  // namespace quenlow::test
