/*
 * Draws the progress of transfers on a terminal. ProgressLine turns byte counts and elapsed time
 * into text. ProgressDisplay keeps one such line up to date, and ProgressBoard keeps a block with
 * one line per name; both remember when they last drew, so frequent reports do not flood the
 * terminal.
 */
#include "tools/zepoctl/progress.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace zepo::zepoctl {

std::string ProgressLine(std::uint32_t handedOn, std::uint32_t total, std::chrono::nanoseconds elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // The product is made in 64 bits, as 100 times a 32-bit count could overflow. An empty
    // transfer counts as complete, which also avoids a division by zero.
    const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(100ull * handedOn / total);
    char line[128];
    if (handedOn == 0 || seconds <= 0.0) {
        std::snprintf(line, sizeof line, "%u of %u bytes, %u%%, -- bytes/s, -- s left", handedOn, total,
                      percent);
        return line;
    }
    const double rate = handedOn / seconds;
    // The subtraction is unsigned, so `handedOn` must not exceed `total`. For 12800 of 25419 bytes
    // after 0.8 s the rate is 16000 and 12619 / 16000 leaves 0.8 s.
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
        // True only for the first report of the full count, so the final state is drawn at once
        // and its repeats are held back.
        const bool last = handedOn == total && lastHandedOn_ != total;
        if (!last && now - lastDrawn_ < kRedrawPeriod)
            return;
        // A count that stands still is redrawn once a second instead of ten times, so that the
        // rate and the time left still follow the clock.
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

ProgressBoard::ProgressBoard(std::ostream& terminal, midi::WaitClock& clock, std::vector<std::string> names)
    : terminal_(terminal), clock_(clock), names_(std::move(names)), start_(clock.Now()) {
    for (const std::string& name : names_)
        nameWidth_ = std::max(nameWidth_, name.size());
}

void ProgressBoard::Draw(const std::vector<Row>& rows, bool force) {
    const std::chrono::nanoseconds now = clock_.Now();
    // The limit goes by `everDrawn_`, not `drawn_`: after Break() the block starts afresh below,
    // but not sooner than the period allows.
    if (everDrawn_ && !force && now - lastDrawn_ < ProgressDisplay::kRedrawPeriod)
        return;
    std::string block;
    // Back up over the lines drawn last time ("\x1b[nA"), each redrawn and cleared to its end.
    if (drawn_)
        block += "\x1b[" + std::to_string(names_.size()) + "A";
    // The next draw moves up by the number of names, so `rows` needs an entry for each name.
    for (std::size_t i = 0; i < names_.size() && i < rows.size(); ++i) {
        const std::string name = names_[i] + std::string(nameWidth_ - names_[i].size(), ' ');
        // A transfer that has ended keeps its own duration, which freezes its rate while the
        // others go on.
        const std::chrono::nanoseconds elapsed = rows[i].took.value_or(now - start_);
        block += "\r" + name + "  " + ProgressLine(rows[i].handedOn, rows[i].total, elapsed) + "\x1b[K\n";
    }
    terminal_ << block << std::flush;
    drawn_ = everDrawn_ = true;
    lastDrawn_ = now;
}

}  // namespace zepo::zepoctl
