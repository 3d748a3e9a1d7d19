/*
 * Turns chunk size and rate settings into a checked Pacing, then answers from it when each part of
 * a long message may go and how long that part is. Text comes in through ParsePacing, while
 * ValidatePacing applies the same limits to a Pacing filled in any other way. The timing functions
 * keep no state and rely on those limits having been checked.
 */
#include "midi/output/pacing.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace zepo::midi {
namespace {

// A plain decimal number: digits only, no sign, no blanks, no suffix; leading zeros are
// digits like any other (from_chars says when the value is too large).
bool ParseDecimal(std::string_view text, std::uint64_t& value) {
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    // On "12x" the number 12 is read but stop lands on the x, so the text is refused; value may
    // then already be overwritten.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && text.front() != '-' && text.front() != '+';
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

std::string ValidatePacing(const Pacing& pacing) {
    if (pacing.chunkBytes < 1 || pacing.chunkBytes > kMaxSysExChunkBytes) {
        return "SysEx chunk size must be from 1 to " + std::to_string(kMaxSysExChunkBytes) + " bytes, not " +
               std::to_string(pacing.chunkBytes);
    }
    if (pacing.bytesPerSecond != 0 && pacing.bytesPerSecond < kMinSysExRateBytesPerSecond) {
        return "SysEx rate must be 0 (unpaced) or at least " + std::to_string(kMinSysExRateBytesPerSecond) +
               " bytes per second, not " + std::to_string(pacing.bytesPerSecond);
    }
    return {};
}

bool ParsePacing(const char* chunkText, const char* rateText, Pacing& pacing, std::string& error) {
    // Work on a copy, so a bad rate after a good chunk size leaves the caller's settings
    // untouched.
    Pacing parsed = pacing;
    std::uint64_t value = 0;
    if (chunkText != nullptr) {
        if (!ParseDecimal(chunkText, value) || value < 1 || value > kMaxSysExChunkBytes) {
            error = std::string(kSysExChunkEnvironmentVariable) +
                    " must be a whole number of bytes from 1 to " + std::to_string(kMaxSysExChunkBytes) +
                    ", not " + Quoted(chunkText);
            return false;
        }
        parsed.chunkBytes = static_cast<std::size_t>(value);
        parsed.chunkChosen = true;
    }
    if (rateText != nullptr) {
        // The upper limit is checked before the cast: 4294967296 would narrow to 0 and silently
        // mean unpaced.
        if (!ParseDecimal(rateText, value) || value > UINT32_MAX ||
            (value != 0 && value < kMinSysExRateBytesPerSecond)) {
            error = std::string(kSysExRateEnvironmentVariable) +
                    " must be 0 (unpaced) or a whole number of bytes per second of at least " +
                    std::to_string(kMinSysExRateBytesPerSecond) + ", not " + Quoted(rateText);
            return false;
        }
        parsed.bytesPerSecond = static_cast<std::uint32_t>(value);
        parsed.rateChosen = true;
    }
    pacing = parsed;
    return true;
}

bool PacingFromEnvironment(Pacing& pacing, std::string& error) {
    // getenv gives null for an unset variable, which keeps that setting; one set to nothing is
    // refused as not a number.
    return ParsePacing(std::getenv(kSysExChunkEnvironmentVariable),
                       std::getenv(kSysExRateEnvironmentVariable), pacing, error);
}

Budget PacedTime(const Pacing& pacing, std::size_t offset) {
    if (pacing.bytesPerSecond == 0)
        return Budget::zero();
    // Rounded up, so a chunk never leaves before its share of the rate has passed.
    const std::uint64_t numerator = static_cast<std::uint64_t>(offset) * 1'000'000'000u;
    // At 3,000 bytes per second, offset 1 gives 333,334 ns rather than 333,333.
    return Budget((numerator + pacing.bytesPerSecond - 1) / pacing.bytesPerSecond);
}

std::size_t ChunkLengthAt(const Pacing& pacing, std::size_t total, std::size_t offset) {
    // Also keeps the unsigned subtraction below from wrapping. With 256-byte chunks, a 600-byte
    // message gives 256, 256, 88, then 0 at offset 600.
    if (offset >= total)
        return 0;
    return std::min(pacing.chunkBytes, total - offset);
}

bool NeedsSoleWriter(const Pacing& pacing, std::size_t total) {
    // With 256-byte chunks, 256 bytes go as one event and need no sole writer; 257 do.
    return !pacing.allowOtherWriters && ChunkLengthAt(pacing, total, 0) < total;
}

}  // namespace zepo::midi
