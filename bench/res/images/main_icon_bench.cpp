// What the main icon costs the program at start: the Qt icon the windows carry, made from the
// pictures the build drew, beside the same icon drawn from its description first (four sizes,
// 64 samples a pixel), as the program used to do it at start, twice (the window icon and
// LoadIcon), and once more for the About box.
//
// Every iteration checks what it made: the icon has the four sizes, and its 32-pixel picture
// is the program's, pixel for pixel (checked outside the timed part).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "res/images/images.h"
#include "res/images/main_icon_drawing.h"
#include "ui/toolkit/qt/images_qt.h"

namespace {

using namespace zepo;

constexpr zepo::ui::UINT kMainIcon = 128;

// The icon made, and whether it is the program's.
bool IsTheProgramsIcon(const QIcon& icon) {
    const std::span<const res::Image> pictures = res::images::MainIconImages();
    if (icon.availableSizes().size() != static_cast<qsizetype>(pictures.size())) {
        return false;
    }
    const res::Image& small = pictures[1];  // 32 x 32
    const QImage shown =
        icon.pixmap(small.width, small.height).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < small.height; ++y) {
        for (int x = 0; x < small.width; ++x) {
            if (shown.pixel(x, y) != small.Pixel(x, y)) {
                return false;
            }
        }
    }
    return true;
}

void Check(benchmark::State& state, const QIcon& icon) {
    state.PauseTiming();
    if (!IsTheProgramsIcon(icon)) {
        state.SkipWithError("the icon made is not the program's");
    }
    state.ResumeTiming();
}

// Now: the pictures are constants; the backend turns them into a QIcon once.
void BM_IconFromTheBuiltPictures(benchmark::State& state) {
    const ui::IconResource resource{kMainIcon, res::images::MainIconImages()};
    for (auto _ : state) {
        const QIcon icon = ui::qt::ToQIcon(resource);
        Check(state, icon);
    }
}

// Before: each use drew the four pictures from the description, then made the QIcon.
void BM_IconDrawnFromTheDescription(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::vector<std::uint32_t>> pixels;
        std::vector<res::Image> pictures;
        for (const res::images::IconPicture& picture : res::images::kMainIconPictures) {
            pixels.push_back(res::images::DrawMainIcon(picture.size, res::images::EdgesOf(picture)));
        }
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const res::images::IconPicture& picture = res::images::kMainIconPictures[i];
            pictures.push_back(res::Image{picture.size, picture.size, picture.bitsPerPixel, 0, 0, pixels[i]});
        }
        const QIcon icon = ui::qt::ToQIcon(ui::IconResource{kMainIcon, pictures});
        Check(state, icon);
    }
}

double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
double Max(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

void Repeated(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)
        ->Repetitions(10)
        ->ComputeStatistics("min", Min)
        ->ComputeStatistics("max", Max)
        ->ReportAggregatesOnly(true);
}
BENCHMARK(BM_IconFromTheBuiltPictures)->Apply(Repeated);
BENCHMARK(BM_IconDrawnFromTheDescription)->Apply(Repeated);

}  // namespace

int main(int argc, char** argv) {
    // Pixmaps need a GUI application; no display is needed for them.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
