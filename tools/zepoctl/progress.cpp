/*
 * Formats the state of a transfer as one line and redraws it in place on a terminal. Update takes
 * its time from the clock, decides whether a redraw is due and remembers what it drew; Finish ends
 * the line if one was begun. The first Update starts the elapsed time.
 */
#include "tools/zepoctl/progress.h"

#include <cstdio>
#include <ostream>

namespace zepo::zepoctl {

std::string ProgressLine(std::uint32_t handedOn, std::uint32_t total, std::chrono::nanoseconds elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // The 64-bit factor keeps the product from overflowing 32 bits, which it would from 42,949,673
    // bytes on. A total of 0 reads as 100% instead of dividing by zero.
    const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(100ull * handedOn / total);
    char line[128];
    if (handedOn == 0 || seconds <= 0.0) {
        std::snprintf(line, sizeof line, "%u of %u bytes, %u%%, -- bytes/s, -- s left", handedOn, total,
                      percent);
        return line;
    }
    const double rate = handedOn / seconds;
    const double left = (total - handedOn) / rate;
    std::snprintf(line, sizeof line, "%u of %u bytes, %u%%, %.0f bytes/s, %.1f s left", handedOn, total,
                  percent, rate, left);
    return line;
}

ProgressDisplay::ProgressDisplay(std::ostream& terminal, midi::WaitClock& clock)
    : terminal_(terminal), clock_(clock) {}

void ProgressDisplay::Update(std::uint32_t handedOn, std::uint32_t total) {
    const std::chrono::nanoseconds now = clock_.Now();
    if (!started_) {
        started_ = true;
        start_ = now;
    } else {
        const bool last = handedOn == total && lastHandedOn_ != total;
        if (!last && now - lastDrawn_ < kRedrawPeriod)
            return;
        // A count that stands still is redrawn once a second, so the rate and time left keep
        // following the clock.
        if (handedOn == lastHandedOn_ && !last && now - lastDrawn_ < 10 * kRedrawPeriod)
            return;
    }
    const std::string line = ProgressLine(handedOn, total, now - start_);
    // Pad over what a longer previous line left on the terminal.
    const std::size_t pad = lastWidth_ > line.size() ? lastWidth_ - line.size() : 0;
    terminal_ << '\r' << line << std::string(pad, ' ') << std::flush;
    lastWidth_ = line.size();
    lastDrawn_ = now;
    lastHandedOn_ = handedOn;
}

void ProgressDisplay::Finish() {
    if (started_)
        terminal_ << '\n' << std::flush;
}

}  // namespace zepo::zepoctl
