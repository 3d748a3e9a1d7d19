// Reads the fuzzer's bytes as the choices of one run. When the bytes run out every choice is
// its smallest, so each input means one run and a shorter input a simpler one.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zepo::fuzz {

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return next_ == size_; }

    std::uint8_t Byte() { return next_ < size_ ? data_[next_++] : 0; }

    bool Flag() { return (Byte() & 1) != 0; }

    // A number in [0, max], from as few bytes as max needs.
    std::uint64_t Below(std::uint64_t max) {
        std::uint64_t value = 0;
        for (std::uint64_t range = max; range != 0; range >>= 8)
            value = value << 8 | Byte();
        return max == UINT64_MAX ? value : value % (max + 1);
    }

    // Up to `max` characters, most from `alphabet` (the characters the code under test treats
    // specially, so that those come often), some any byte at all.
    std::string TextFrom(std::string_view alphabet, std::size_t max) {
        const std::size_t length = static_cast<std::size_t>(Below(max));
        std::string text;
        for (std::size_t i = 0; i < length && !Empty(); ++i) {
            const std::uint8_t pick = Byte();
            text += pick < 200 ? alphabet[pick % alphabet.size()] : static_cast<char>(Byte());
        }
        return text;
    }

    // Everything not taken yet.
    std::vector<std::uint8_t> Rest() {
        std::vector<std::uint8_t> rest(data_ + next_, data_ + size_);
        next_ = size_;
        return rest;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
};

// A property of the code under test did not hold: a finding. Says which, then aborts so
// that libFuzzer keeps the input.
[[noreturn]] inline void Broken(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

// With ZEPO_FUZZ_TRACE set, a target says what each run does (to read a finding by).
__attribute__((format(printf, 1, 2))) inline void Trace(const char* format, ...) {
    static const bool on = std::getenv("ZEPO_FUZZ_TRACE") != nullptr;
    if (!on)
        return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

inline void Check(bool holds, const char* what) {
    if (!holds)
        Broken(what);
}

}  // namespace zepo::fuzz

// Each target defines this, once per file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
