// zepo-draw-icon DIR NAME: draws icon 128 from its description once, at build time, into
//   DIR/main_icon_pixels.cpp                    the program's pictures (MainIconImages),
//   DIR/NAME.ico                                 the same pictures for the Windows build,
//   DIR/icons/hicolor/<n>x<n>/apps/NAME.png     the desktop's icon theme, every theme size.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "res/images/icon_files.h"
#include "res/images/main_icon_drawing.h"

namespace {

using namespace zepo::res;
using namespace zepo::res::images;

// "" when written, else why not.
std::string WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        return "cannot create " + path.parent_path().string() + ": " + error.message();
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return file ? "" : "cannot write " + path.string();
}

std::string WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    return WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Pictures that own their pixels.
struct Drawn {
    std::vector<std::vector<std::uint32_t>> pixels;
    std::vector<Image> images;

    void Add(int size, int bitsPerPixel, Edges edges) {
        pixels.push_back(DrawMainIcon(size, edges));
        images.push_back(Image{size, size, bitsPerPixel, 0, 0, {}});
    }
    // The views, once every picture is drawn (the pixel vectors no longer move).
    std::span<const Image> Images() {
        for (std::size_t i = 0; i < images.size(); ++i) {
            images[i].argb = pixels[i];
        }
        return images;
    }
};

std::string WriteAll(const std::filesystem::path& dir, const std::string& name) {
    Drawn icon;
    for (const IconPicture& picture : kMainIconPictures) {
        icon.Add(picture.size, picture.bitsPerPixel, EdgesOf(picture));
    }
    const std::span<const Image> pictures = icon.Images();
    const PixelSourceNames names{"res/images/images.h", "MainIconImages",
                                 "zepo-draw-icon (res/images/main_icon_drawing.cpp)"};
    std::string error = WriteFile(dir / "main_icon_pixels.cpp", PixelSource(pictures, names));
    if (error.empty()) {
        error = WriteFile(dir / (name + ".ico"), EncodeIco(pictures));
    }
    Drawn theme;
    for (int size : kThemeIconSizes) {
        theme.Add(size, 32, Edges::Alpha);
    }
    for (const Image& image : theme.Images()) {
        if (!error.empty()) {
            break;
        }
        const std::string sizeDir = std::to_string(image.width) + "x" + std::to_string(image.height);
        error = WriteFile(dir / "icons" / "hicolor" / sizeDir / "apps" / (name + ".png"), EncodePng(image));
    }
    return error;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zepo-draw-icon DIR NAME\n");
        return 2;
    }
    if (const std::string error = WriteAll(argv[1], argv[2]); !error.empty()) {
        std::fprintf(stderr, "zepo-draw-icon: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
