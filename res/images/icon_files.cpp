#include "res/images/icon_files.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zepo::res::images {
namespace {

void PutBigEndian(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void PutLittleEndian(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// ---- deflate: one final block with the fixed codes, matches found along hash chains ----------

// Bits into bytes, first bit in the lowest position, as deflate packs them.
class BitWriter {
  public:
    explicit BitWriter(Bytes& out) : out_(out) {}
    // `count` bits of `value`, least significant first (extra bits, block headers).
    void Put(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            PutBit((value >> i) & 1);
        }
    }
    // A Huffman code, most significant bit first.
    void PutCode(std::uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) {
            PutBit((code >> i) & 1);
        }
    }
    void Flush() {
        if (used_ > 0) {
            out_.push_back(current_);
            current_ = 0;
            used_ = 0;
        }
    }

  private:
    void PutBit(std::uint32_t bit) {
        current_ = static_cast<std::uint8_t>(current_ | (bit << used_));
        if (++used_ == 8) {
            Flush();
        }
    }
    Bytes& out_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};

constexpr std::array<int, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> kDistanceBase{1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                            33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                            1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistanceExtraBits{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The index of the last base not above `value`.
template <std::size_t N>
int CodeOf(const std::array<int, N>& bases, int value) {
    int code = 0;
    while (code + 1 < static_cast<int>(N) && bases[static_cast<std::size_t>(code + 1)] <= value) {
        ++code;
    }
    return code;
}

void PutSymbol(BitWriter& bits, int symbol) {
    const auto s = static_cast<std::uint32_t>(symbol);
    if (symbol < 144) {
        bits.PutCode(0x30 + s, 8);
    } else if (symbol < 256) {
        bits.PutCode(0x190 + s - 144, 9);
    } else if (symbol < 280) {
        bits.PutCode(s - 256, 7);
    } else {
        bits.PutCode(0xC0 + s - 280, 8);
    }
}

void PutMatch(BitWriter& bits, int length, int distance) {
    const int l = CodeOf(kLengthBase, length);
    PutSymbol(bits, 257 + l);
    bits.Put(static_cast<std::uint32_t>(length - kLengthBase[static_cast<std::size_t>(l)]),
             kLengthExtraBits[static_cast<std::size_t>(l)]);
    const int d = CodeOf(kDistanceBase, distance);
    bits.PutCode(static_cast<std::uint32_t>(d), 5);
    bits.Put(static_cast<std::uint32_t>(distance - kDistanceBase[static_cast<std::size_t>(d)]),
             kDistanceExtraBits[static_cast<std::size_t>(d)]);
}

class MatchFinder {
  public:
    explicit MatchFinder(const Bytes& data) : data_(data), previous_(data.size(), -1) {}

    struct Match {
        int length = 0;
        int distance = 0;
    };
    // The longest earlier match for the bytes at `at` within the window (length 0: none).
    Match LongestAt(std::size_t at) const {
        Match best;
        if (at + kMinMatch > data_.size()) {
            return best;
        }
        const std::size_t limit = std::min<std::size_t>(kMaxMatch, data_.size() - at);
        int candidate = head_[Hash(at)];
        for (int step = 0; candidate >= 0 && step < kMaxChain; ++step) {
            const auto from = static_cast<std::size_t>(candidate);
            if (at - from > kWindow) {
                break;
            }
            std::size_t length = 0;
            while (length < limit && data_[from + length] == data_[at + length]) {
                ++length;
            }
            if (static_cast<int>(length) > best.length) {
                best = {static_cast<int>(length), static_cast<int>(at - from)};
                if (length == limit) {
                    break;
                }
            }
            candidate = previous_[from];
        }
        return best.length >= static_cast<int>(kMinMatch) ? best : Match{};
    }
    void Insert(std::size_t at) {
        if (at + kMinMatch <= data_.size()) {
            int& head = head_[Hash(at)];
            previous_[at] = head;
            head = static_cast<int>(at);
        }
    }

  private:
    static constexpr std::size_t kMinMatch = 3;
    static constexpr std::size_t kMaxMatch = 258;
    static constexpr std::size_t kWindow = 32768;
    static constexpr int kMaxChain = 128;
    static constexpr std::size_t kHashSize = 1 << 15;

    std::size_t Hash(std::size_t at) const {
        return ((std::size_t{data_[at]} << 10) ^ (std::size_t{data_[at + 1]} << 5) ^ data_[at + 2]) &
               (kHashSize - 1);
    }

    const Bytes& data_;
    std::vector<int> head_ = std::vector<int>(kHashSize, -1);
    std::vector<int> previous_;
};

Bytes Deflate(const Bytes& data) {
    Bytes out;
    BitWriter bits(out);
    bits.Put(1, 1);  // the final block
    bits.Put(1, 2);  // with the fixed codes
    MatchFinder matches(data);
    for (std::size_t at = 0; at < data.size();) {
        const MatchFinder::Match match = matches.LongestAt(at);
        const std::size_t taken = match.length > 0 ? static_cast<std::size_t>(match.length) : 1;
        if (match.length > 0) {
            PutMatch(bits, match.length, match.distance);
        } else {
            PutSymbol(bits, data[at]);
        }
        for (std::size_t i = 0; i < taken; ++i) {
            matches.Insert(at + i);
        }
        at += taken;
    }
    PutSymbol(bits, 256);  // end of block
    bits.Flush();
    return out;
}

std::uint32_t Adler32(const Bytes& data) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

Bytes Zlib(const Bytes& raw) {
    Bytes z{0x78, 0x01};
    const Bytes deflated = Deflate(raw);
    z.insert(z.end(), deflated.begin(), deflated.end());
    PutBigEndian(z, Adler32(raw));
    return z;
}

// ---- PNG -------------------------------------------------------------------------------------

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

void PutChunk(Bytes& png, std::string_view type, const Bytes& data) {
    PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    PutBigEndian(png, Crc32(png.data() + start, png.size() - start));
}

// Rows of RGBA, not premultiplied, each after filter byte 0 (none).
Bytes Scanlines(const Image& image) {
    Bytes raw;
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t argb = image.Pixel(x, y);
            for (int shift : {16, 8, 0, 24}) {
                raw.push_back(static_cast<std::uint8_t>(argb >> shift));
            }
        }
    }
    return raw;
}

// ---- ICO -------------------------------------------------------------------------------------

bool Transparent(std::uint32_t argb) {
    return (argb >> 24) == 0;
}

// Rows bottom up, each padded to a multiple of four bytes: the colours (BGR or BGRA), then the
// mask (one bit a pixel, most significant first, 1 = transparent).
Bytes IconBitmap(const Image& image) {
    const bool alpha = image.bitsPerPixel == 32;
    Bytes bitmap;
    PutLittleEndian(bitmap, 40, 4);  // BITMAPINFOHEADER
    PutLittleEndian(bitmap, static_cast<std::uint32_t>(image.width), 4);
    PutLittleEndian(bitmap, static_cast<std::uint32_t>(image.height * 2), 4);  // colours and mask
    PutLittleEndian(bitmap, 1, 2);
    PutLittleEndian(bitmap, alpha ? 32 : 24, 2);
    for (int field = 0; field < 6; ++field) {
        PutLittleEndian(bitmap, 0, 4);  // BI_RGB, size, resolution, palette: none needed
    }
    for (int y = image.height - 1; y >= 0; --y) {
        std::size_t row = 0;
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t argb = image.Pixel(x, y);
            const std::uint32_t colour = Transparent(argb) && !alpha ? 0 : argb;
            PutLittleEndian(bitmap, colour, alpha ? 4 : 3);
            row += alpha ? 4 : 3;
        }
        bitmap.insert(bitmap.end(), (4 - row % 4) % 4, 0);
    }
    for (int y = image.height - 1; y >= 0; --y) {
        Bytes row((static_cast<std::size_t>(image.width) + 31) / 32 * 4, 0);
        for (int x = 0; x < image.width; ++x) {
            if (Transparent(image.Pixel(x, y))) {
                row[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        bitmap.insert(bitmap.end(), row.begin(), row.end());
    }
    return bitmap;
}

}  // namespace

Bytes EncodePng(const Image& image) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBigEndian(header, static_cast<std::uint32_t>(image.width));
    PutBigEndian(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits a channel, RGBA, deflate, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", Zlib(Scanlines(image)));
    PutChunk(png, "IEND", {});
    return png;
}

Bytes EncodeIco(std::span<const Image> images) {
    Bytes ico;
    PutLittleEndian(ico, 0, 2);
    PutLittleEndian(ico, 1, 2);  // an icon, not a cursor
    PutLittleEndian(ico, static_cast<std::uint32_t>(images.size()), 2);
    std::vector<Bytes> bitmaps;
    std::size_t offset = 6 + 16 * images.size();
    for (const Image& image : images) {
        bitmaps.push_back(IconBitmap(image));
        ico.push_back(static_cast<std::uint8_t>(image.width == 256 ? 0 : image.width));
        ico.push_back(static_cast<std::uint8_t>(image.height == 256 ? 0 : image.height));
        ico.push_back(0);  // no palette
        ico.push_back(0);
        PutLittleEndian(ico, 1, 2);  // planes
        PutLittleEndian(ico, static_cast<std::uint32_t>(image.bitsPerPixel), 2);
        PutLittleEndian(ico, static_cast<std::uint32_t>(bitmaps.back().size()), 4);
        PutLittleEndian(ico, static_cast<std::uint32_t>(offset), 4);
        offset += bitmaps.back().size();
    }
    for (const Bytes& bitmap : bitmaps) {
        ico.insert(ico.end(), bitmap.begin(), bitmap.end());
    }
    return ico;
}

std::string PixelSource(std::span<const Image> images, const PixelSourceNames& names) {
    std::string source = "// The pictures as " + std::string(names.origin) +
                         " drew them at build time. Generated: do not edit.\n#include \"" +
                         std::string(names.header) +
                         "\"\n\n#include <cstdint>\n\nnamespace zepo::res::images {\nnamespace {\n";
    char number[16];
    for (std::size_t i = 0; i < images.size(); ++i) {
        source += "\nconstexpr std::uint32_t kPixels" + std::to_string(i) + "[] = {";
        for (std::size_t p = 0; p < images[i].argb.size(); ++p) {
            std::snprintf(number, sizeof number, "0x%08X,", static_cast<unsigned>(images[i].argb[p]));
            source += (p % 8 == 0 ? "\n    " : " ") + std::string(number);
        }
        source += "\n};\n";
    }
    source += "\nconstexpr Image kPictures[] = {\n";
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Image& image = images[i];
        source += "    {" + std::to_string(image.width) + ", " + std::to_string(image.height) + ", " +
                  std::to_string(image.bitsPerPixel) + ", " + std::to_string(image.hotSpotX) + ", " +
                  std::to_string(image.hotSpotY) + ", kPixels" + std::to_string(i) + "},\n";
    }
    source += "};\n\n}  // namespace\n\nstd::span<const Image> " + std::string(names.function) +
              "() {\n    return kPictures;\n}\n\n}  // namespace zepo::res::images\n";
    return source;
}

}  // namespace zepo::res::images
