// Writes icon 128 as PNG files for the desktop's icon theme, from the same pictures the
// program's windows use: DIR/<size>x<size>/apps/NAME.png for every size the icon has.
// Usage: zepo-icon-png DIR NAME
//
// PNG needs a zlib stream; stored (uncompressed) deflate blocks keep the writer a page long
// and the icons are small.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "res/images/images.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Highest byte first, as PNG's numbers and the checksum at the end of a zlib stream are stored:
// 128 becomes 00 00 00 80.
void PutBigEndian(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    // Built on the first call and kept. Entry n holds the effect of eight one-bit steps on the
    // byte n, so the loop below can take a whole byte at a time.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::uint32_t Adler32(const Bytes& data) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : data) {
        // Reducing at every step keeps both sums below 65521, so each fits its 16-bit half of the
        // result. The single byte 97 gives a = 98 and b = 98, together 00620062.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void PutChunk(Bytes& png, std::string_view type, const Bytes& data) {
    PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
    // The length counts the data alone, but the CRC covers type and data, so the start is taken
    // between them. It is an index because the inserts may move the buffer.
    const std::size_t start = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    PutBigEndian(png, Crc32(png.data() + start, png.size() - start));
}

// Rows of RGBA, not premultiplied, each after filter byte 0 (none).
Bytes Scanlines(const zepo::res::Image& image) {
    Bytes raw;
    for (int y = 0; y < image.height; ++y) {
        // The filter byte makes a row 1 + 4 * width bytes: a 16x16 image gives 16 * 65 = 1,040.
        raw.push_back(0);
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t argb = image.Pixel(x, y);
            // Alpha is the top byte of a pixel but the last one in PNG: 80FF4020 goes out as FF 40
            // 20 80.
            for (int shift : {16, 8, 0, 24})
                raw.push_back(static_cast<std::uint8_t>(argb >> shift));
        }
    }
    return raw;
}

// A zlib stream of stored deflate blocks (at most 65,535 bytes each).
Bytes StoredZlib(const Bytes& raw) {
    // The zlib header: deflate with a 32 KB window. The two bytes read as one number must be a
    // multiple of 31, so neither can be changed alone.
    Bytes z{0x78, 0x01};
    std::size_t pos = 0;
    // Runs at least once, so that empty input still gets a final block, of length 0, to end the
    // stream.
    do {
        const std::size_t length = std::min<std::size_t>(raw.size() - pos, 65535);
        // A 128x128 icon has 128 * 513 = 65,664 bytes: one block of 65,535, then a last one of
        // 129.
        const bool last = pos + length == raw.size();
        z.push_back(last ? 1 : 0);
        // The length and its complement go low byte first, unlike the other numbers here: 129 is
        // 81 00 7E FF.
        for (std::uint16_t v : {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(~length)}) {
            z.push_back(static_cast<std::uint8_t>(v));
            z.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                 raw.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    } while (pos < raw.size());
    // Taken over the raw bytes, without the block headers.
    PutBigEndian(z, Adler32(raw));
    return z;
}

Bytes EncodePng(const zepo::res::Image& image) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBigEndian(header, static_cast<std::uint32_t>(image.width));
    PutBigEndian(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits a channel, RGBA, deflate, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", StoredZlib(Scanlines(image)));
    PutChunk(png, "IEND", {});
    return png;
}

// "" when written, else why not.
std::string WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // The return value would not do: create_directories also returns false when the directory is
    // already there.
    if (error)
        return "cannot create " + path.parent_path().string() + ": " + error.message();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing writes out what is still buffered, so the test below also catches a disk that filled
    // up late, as well as a failed open or write.
    file.close();
    return file ? "" : "cannot write " + path.string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zepo-icon-png DIR NAME\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    for (const zepo::res::Image& image : zepo::res::images::MainIconImages()) {
        const std::string sizeDir = std::to_string(image.width) + "x" + std::to_string(image.height);
        // The suffix is added to the text, so a dot within NAME stays: "a.b" becomes "a.b.png".
        const std::filesystem::path path = dir / sizeDir / "apps" / (std::string(argv[2]) + ".png");
        // The first failure ends the run; icons written before it stay on disk.
        if (const std::string error = WriteFile(path, EncodePng(image)); !error.empty()) {
            std::fprintf(stderr, "zepo-icon-png: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
