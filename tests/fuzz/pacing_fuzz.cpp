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

// The number `text` names when it is digits only and at most `max`; leading zeros are allowed.
std::optional<std::uint64_t> PlainNumberAtMost(const std::string& text, std::uint64_t max) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > max)
            return std::nullopt;
    }
    return value;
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

    const auto chunkValue =
        chunk ? PlainNumberAtMost(AsCString(*chunk), midi::kMaxSysExChunkBytes) : std::nullopt;
    const bool chunkGood = !chunk || (chunkValue && *chunkValue >= 1);
    const auto rateValue = rate ? PlainNumberAtMost(AsCString(*rate), UINT32_MAX) : std::nullopt;
    const bool rateGood =
        !rate || (rateValue && (*rateValue == 0 || *rateValue >= midi::kMinSysExRateBytesPerSecond));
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
    Check(pacing.chunkBytes == (chunk ? *chunkValue : before.chunkBytes), "the chunk size is the one given");
    Check(pacing.bytesPerSecond == (rate ? *rateValue : before.bytesPerSecond), "the rate is the one given");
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
            // offset / rate seconds, in whole nanoseconds, rounded up.
            const unsigned __int128 exact = static_cast<unsigned __int128>(offset) * 1'000'000'000u;
            const auto ns = static_cast<unsigned __int128>(at.count());
            Check(
                ns * pacing.bytesPerSecond >= exact && (ns == 0 || (ns - 1) * pacing.bytesPerSecond < exact),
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
