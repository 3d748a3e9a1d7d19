// The firmware transfer's progress line on a terminal, from the bytes the backend reports
// handed on (MIDIHDR::dwOffset) at each look of the bounded wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "midi/send.h"

namespace zepo::zepoctl {

// "12800 of 25419 bytes, 50%, 16000 bytes/s, 0.8 s left"; the rate and the time left read
// "--" until a byte has gone and some time has passed.
std::string ProgressLine(std::uint32_t handedOn, std::uint32_t total, std::chrono::nanoseconds elapsed);

// Redraws the line in place (carriage return) at most every kRedrawPeriod, and always for the
// first and the last byte; Finish ends the line.
class ProgressDisplay {
  public:
    static constexpr std::chrono::milliseconds kRedrawPeriod{100};

    ProgressDisplay(std::ostream& terminal, midi::WaitClock& clock);

    void Update(std::uint32_t handedOn, std::uint32_t total);
    void Finish();

  private:
    std::ostream& terminal_;
    midi::WaitClock& clock_;
    std::chrono::nanoseconds start_{};
    std::chrono::nanoseconds lastDrawn_{};
    bool started_ = false;
    std::uint32_t lastHandedOn_ = 0;
    std::size_t lastWidth_ = 0;
};

}  // namespace zepo::zepoctl
