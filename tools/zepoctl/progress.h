// The firmware transfer's progress line on a terminal, from the bytes the backend reports
// handed on (MIDIHDR::dwOffset) at each look of the bounded wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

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

// Several transfers at once: one line per device, its name first, redrawn in place (the
// cursor goes back up over the block) at most every ProgressDisplay::kRedrawPeriod.
class ProgressBoard {
  public:
    struct Row {
        std::uint32_t handedOn = 0;
        std::uint32_t total = 0;
        std::optional<std::chrono::nanoseconds> took;  // once the transfer has ended
    };

    ProgressBoard(std::ostream& terminal, midi::WaitClock& clock, std::vector<std::string> names);

    // `rows` in the order of the names; `force` draws even within the redraw period.
    void Draw(const std::vector<Row>& rows, bool force = false);
    // Something was written below the block: the next draw starts a new block there.
    void Break() { drawn_ = false; }

  private:
    std::ostream& terminal_;
    midi::WaitClock& clock_;
    std::vector<std::string> names_;
    std::size_t nameWidth_ = 0;
    std::chrono::nanoseconds start_{};
    std::chrono::nanoseconds lastDrawn_{};
    bool drawn_ = false;
    bool everDrawn_ = false;
};

}  // namespace zepo::zepoctl
