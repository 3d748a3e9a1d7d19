// The pacing settings' parser on any text, against the rule it documents: a plain decimal
// number (digits only) in range (a rate 0, unpaced, or at least the least rate), else the reason naming the
// setting and the text, and the settings untouched. Then the pacing read: chunks that add up to the message,
// and times that never run ahead of the rate.
#include <cstdint>
#include <optional>
#include <string>

#include "midi/output/pacing.h"
#include "tests/fuzz/fuzz_input.h"

namespace zepo::fuzz {
namespace {

// Whether `text` is digits only naming at most `max` (leading zeros allowed); its value in `value`.
bool IsPlainNumberAtMost(const std::string& text, std::uint64_t max, std::uint64_t& value) {
    value = 0;
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > max)
            return false;
    }
    return true;
}

// ParsePacing takes C strings: a text with a NUL in it is the text before the NUL.
std::string AsCString(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

void CheckParse(const std::optional<std::string>& chunk, const std::optional<std::string>& rate) {
    const midi::Pacing before{.chunkBytes = 77, .bytesPerSecond = 7777};  // neither a default
    midi::Pacing pacing = before;
    std::string error;
    const bool ok =
        midi::ParsePacing(chunk ? chunk->c_str() : nullptr, rate ? rate->c_str() : nullptr, pacing, error);

    std::uint64_t chunkValue = before.chunkBytes;
    const bool chunkGood =
        !chunk ||
        (IsPlainNumberAtMost(AsCString(*chunk), midi::kMaxSysExChunkBytes, chunkValue) && chunkValue >= 1);
    std::uint64_t rateValue = before.bytesPerSecond;
    const bool rateGood = !rate || (IsPlainNumberAtMost(AsCString(*rate), UINT32_MAX, rateValue) &&
                                    (rateValue == 0 || rateValue >= midi::kMinSysExRateBytesPerSecond));
    Check(ok == (chunkGood && rateGood), "a setting is taken exactly when it is a plain number in range");
    if (!ok) {
        Check(pacing.chunkBytes == before.chunkBytes && pacing.bytesPerSecond == before.bytesPerSecond,
              "a refused setting changes nothing");
        const char* named =
            !chunkGood ? midi::kSysExChunkEnvironmentVariable : midi::kSysExRateEnvironmentVariable;
        const std::string& text = !chunkGood ? *chunk : *rate;
        Check(error.find(named) != std::string::npos, "the reason names the setting");
        Check(error.find("\"" + AsCString(text) + "\"") != std::string::npos, "the reason quotes the text");
        return;
    }
    Check(pacing.chunkBytes == chunkValue, "the chunk size is the one given, or stays");
    Check(pacing.bytesPerSecond == rateValue, "the rate is the one given, or stays");
    Check(midi::ValidatePacing(pacing).empty(), "what the parser takes can be used");
}

// Chunks cover the message exactly, each at most the chunk size; the time for a byte is never
// less than its share of the rate and grows with the offset.
void CheckPacingRead(const midi::Pacing& pacing, std::size_t total) {
    std::size_t offset = 0;
    midi::Budget previous = midi::Budget::zero();
    while (offset < total) {
        const std::size_t length = midi::ChunkLengthAt(pacing, total, offset);
        Check(length >= 1 && length <= pacing.chunkBytes, "a chunk is 1 to the chunk size long");
        const midi::Budget at = midi::PacedTime(pacing, offset);
        Check(at >= previous, "paced times grow with the offset");
        if (pacing.bytesPerSecond != 0) {
            // offset / rate seconds in whole nanoseconds, rounded up; offsets here keep it
            // far from the 64-bit limit.
            const std::uint64_t exact = static_cast<std::uint64_t>(offset) * 1'000'000'000u;
            const std::uint64_t roundedUp = (exact + pacing.bytesPerSecond - 1) / pacing.bytesPerSecond;
            Check(static_cast<std::uint64_t>(at.count()) == roundedUp,
                  "a byte's time is its share of the rate, rounded up");
        } else {
            Check(at == midi::Budget::zero(), "unpaced bytes may go at once");
        }
        previous = at;
        offset += length;
    }
    Check(offset == total, "the chunks add up to the message");
    Check(midi::ChunkLengthAt(pacing, total, total) == 0, "nothing follows the last chunk");
}

std::optional<std::string> Setting(FuzzInput& in) {
    if (!in.Flag())
        return std::nullopt;
    return in.TextFrom("0123456789 +-x", 24);
}

}  // namespace
}  // namespace zepo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zepo::fuzz;
    FuzzInput in(data, size);
    const std::optional<std::string> chunk = Setting(in);
    const std::optional<std::string> rate = Setting(in);
    CheckParse(chunk, rate);
    zepo::midi::Pacing pacing;
    pacing.chunkBytes = 1 + static_cast<std::size_t>(in.Below(zepo::midi::kMaxSysExChunkBytes - 1));
    pacing.bytesPerSecond = static_cast<std::uint32_t>(in.Below(UINT32_MAX));
    CheckPacingRead(pacing, static_cast<std::size_t>(in.Below(30'000)));
    return 0;
}
