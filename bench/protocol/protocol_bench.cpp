// How long the pure protocol steps take: the firmware message is built while the user waits,
// and a free-run tick runs on every timer period.
#include <benchmark/benchmark.h>

#include <vector>

#include "protocol/firmware_message.h"
#include "protocol/test_message.h"

namespace {

void BM_BuildFirmwareMessage(benchmark::State& state) {
    std::vector<std::uint8_t> image(zepo::protocol::kFirmwareImageSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 37);
    for (auto _ : state) {
        auto message = zepo::protocol::BuildFirmwareMessage(image);
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * zepo::protocol::kFirmwareMessageSize));
}
BENCHMARK(BM_BuildFirmwareMessage);

void BM_FreeRunningStep(benchmark::State& state) {
    for (auto _ : state) {
        auto result = zepo::protocol::FreeRunningStep("90", "7f", "ff");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_FreeRunningStep);

void BM_ParseKeyText(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(zepo::protocol::ParseKeyText("90 3C 60"));
}
BENCHMARK(BM_ParseKeyText);

}  // namespace
