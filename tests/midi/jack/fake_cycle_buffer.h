// A JACK cycle's MIDI buffer of the tests' own: it keeps JACK's rules (events inside the cycle
// and in time order; a limit on events and on bytes) and records what was written where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "midi/jack/handle_queue.h"

namespace zepo::midi::jack::test {

struct Written {
    std::uint32_t cycleStart;
    std::uint32_t frame;
    std::vector<std::uint8_t> bytes;
};

class FakeCycleBuffer final : public CycleBuffer {
  public:
    explicit FakeCycleBuffer(std::size_t eventsPerCycle = 1000000, std::size_t bytesPerCycle = 32720)
        : eventsPerCycle_(eventsPerCycle), bytesPerCycle_(bytesPerCycle) {}

    void StartCycle(std::uint32_t start, std::uint32_t frames) {
        start_ = start;
        frames_ = frames;
        events_ = 0;
        bytes_ = 0;
        lastFrame_ = 0;
    }
    void SetLimits(std::size_t eventsPerCycle, std::size_t bytesPerCycle) {
        eventsPerCycle_ = eventsPerCycle;
        bytesPerCycle_ = bytesPerCycle;
    }
    bool Write(std::uint32_t frame, const std::uint8_t* data, std::size_t size) override {
        if (frame >= frames_ || frame < lastFrame_) {
            ++misplaced;
            return false;
        }
        if (events_ == eventsPerCycle_ || bytes_ + size > bytesPerCycle_)
            return false;
        ++events_;
        bytes_ += size;
        lastFrame_ = frame;
        written.push_back({start_, frame, std::vector<std::uint8_t>(data, data + size)});
        return true;
    }

    std::vector<Written> written;
    int misplaced = 0;

  private:
    std::size_t eventsPerCycle_;
    std::size_t bytesPerCycle_;
    std::uint32_t start_ = 0;
    std::uint32_t frames_ = 0;
    std::size_t events_ = 0;
    std::size_t bytes_ = 0;
    std::uint32_t lastFrame_ = 0;
};

// The destination as a test sets it: connected and alone unless told otherwise. Counts the
// looks, so a test can see that an idle queue asks nothing.
class FakeDestination final : public DestinationLook {
  public:
    bool Connected() override {
        ++looks;
        return connected;
    }
    bool HasOtherWriters() override {
        ++looks;
        return otherWriters;
    }
    bool connected = true;
    bool otherWriters = false;
    int looks = 0;
};

}  // namespace zepo::midi::jack::test
