// Icon 128 (IDR_MAINFRAME): a MIDI socket sending radio waves, on a blue rounded tile. Drawn
// from a few shapes so that every size comes from the same description; small sizes leave out
// detail that would only blur. Edges are smoothed by averaging sub-pixel samples.
#include "res/images/main_icon_drawing.h"

#include <algorithm>
#include <cmath>

namespace zepo::res::images {
namespace {

struct Colour {
    double r, g, b, a;  // 0 ... 1, not premultiplied
};

constexpr Colour kTransparent{0, 0, 0, 0};
constexpr Colour kTileTop{0.25, 0.50, 0.85, 1};
constexpr Colour kTileBottom{0.10, 0.24, 0.50, 1};
constexpr Colour kSocketFace{0.06, 0.14, 0.30, 1};
constexpr Colour kMetal{0.96, 0.97, 0.99, 1};
constexpr Colour kWave{1.00, 0.72, 0.20, 1};

// Positions in tile units: the picture spans 0 ... 1 both ways, y grows downwards.
constexpr double kSocketX = 0.43, kSocketY = 0.58;
constexpr double kSocketOuter = 0.31, kSocketInner = 0.24;
constexpr double kPinRing = 0.145, kPinRadius = 0.042;
constexpr double kWaveX = 0.70, kWaveY = 0.31;

struct Detail {
    double inset;      // margin around the tile
    double corner;     // corner radius of the tile
    double waveWidth;  // thickness of a wave
    bool pins;         // the socket's five pins and key
    bool outerWave;    // the second, larger wave
};

Detail DetailFor(int size) {
    if (size <= 16) {
        return {0.0, 0.16, 0.10, false, false};
    }
    if (size <= 32) {
        return {0.0, 0.16, 0.07, true, true};
    }
    return {0.03, 0.18, 0.055, true, true};
}

double Square(double v) {
    return v * v;
}

bool InCircle(double x, double y, double cx, double cy, double r) {
    return Square(x - cx) + Square(y - cy) <= r * r;
}

bool InRoundedTile(double x, double y, const Detail& d) {
    const double lo = d.inset, hi = 1.0 - d.inset, r = d.corner;
    if (x < lo || x > hi || y < lo || y > hi) {
        return false;
    }
    const double nx = std::clamp(x, lo + r, hi - r), ny = std::clamp(y, lo + r, hi - r);
    return InCircle(x, y, nx, ny, r);
}

// A quarter ring opening up and to the right, with round ends.
bool InWave(double x, double y, double radius, double width) {
    const double dx = x - kWaveX, dy = y - kWaveY;
    const double distance = std::sqrt(dx * dx + dy * dy);
    const bool onArc = dx >= 0 && dy <= 0 && std::abs(distance - radius) <= width / 2;
    return onArc || InCircle(x, y, kWaveX, kWaveY - radius, width / 2) ||
           InCircle(x, y, kWaveX + radius, kWaveY, width / 2);
}

struct Point {
    double x, y;
};

// The five pins, from 0 to 180 degrees along the lower half of the socket.
const std::array<Point, 5>& PinCentres() {
    static const std::array<Point, 5> centres = [] {
        constexpr double kPi = 3.14159265358979323846;
        std::array<Point, 5> c{};
        for (int i = 0; i < 5; ++i) {
            const double angle = kPi * i / 4;
            c[static_cast<std::size_t>(i)] = {kSocketX + kPinRing * std::cos(angle),
                                              kSocketY + kPinRing * std::sin(angle)};
        }
        return c;
    }();
    return centres;
}

bool OnPin(double x, double y) {
    const auto& pins = PinCentres();
    return std::any_of(pins.begin(), pins.end(),
                       [&](const Point& pin) { return InCircle(x, y, pin.x, pin.y, kPinRadius); });
}

bool OnKey(double x, double y) {
    return std::abs(x - kSocketX) <= 0.035 && y >= kSocketY - kSocketInner - 0.01 &&
           y <= kSocketY - kSocketInner + 0.06;
}

Colour Mix(Colour a, Colour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1};
}

// The colour of one sample point: the topmost shape that covers it.
Colour Sample(double x, double y, const Detail& d) {
    if (!InRoundedTile(x, y, d)) {
        return kTransparent;
    }
    if (InCircle(x, y, kWaveX, kWaveY, d.waveWidth * 0.8) || InWave(x, y, 0.12, d.waveWidth) ||
        (d.outerWave && InWave(x, y, 0.21, d.waveWidth))) {
        return kWave;
    }
    if (InCircle(x, y, kSocketX, kSocketY, kSocketInner)) {
        if (d.pins && (OnPin(x, y) || OnKey(x, y))) {
            return kMetal;
        }
        return kSocketFace;
    }
    if (InCircle(x, y, kSocketX, kSocketY, kSocketOuter)) {
        return kMetal;
    }
    return Mix(kTileTop, kTileBottom, y);
}

std::uint32_t Channel(double v, int shift) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)) << shift;
}

// Averages the samples of one pixel. With a mask instead of an alpha channel the pixel is
// either the averaged colour, fully opaque, or transparent.
std::uint32_t Pixel(int px, int py, int size, bool maskOnly) {
    const Detail detail = DetailFor(size);
    constexpr int kSamples = 8;
    double r = 0, g = 0, b = 0, a = 0;
    for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
            const Colour c =
                Sample((px + (sx + 0.5) / kSamples) / size, (py + (sy + 0.5) / kSamples) / size, detail);
            r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
        }
    }
    if (a == 0) {
        return 0;
    }
    const double coverage = a / (kSamples * kSamples);
    const double alpha = maskOnly ? (coverage >= 0.5 ? 1.0 : 0.0) : coverage;
    if (alpha == 0) {
        return 0;
    }
    return Channel(alpha, 24) | Channel(r / a, 16) | Channel(g / a, 8) | Channel(b / a, 0);
}

}  // namespace

std::vector<std::uint32_t> DrawMainIcon(int size, Edges edges) {
    std::vector<std::uint32_t> pixels;
    if (size < 1) {
        return pixels;
    }
    pixels.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            pixels.push_back(Pixel(x, y, size, edges == Edges::Mask));
        }
    }
    return pixels;
}

}  // namespace zepo::res::images
