// The wait of a send in the dialog, each look one step of the memory transport; at the fifth
// look a test acts as a user does while the thread is blocked, at the thirtieth it takes stock.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "midi/memory/service.h"
#include "midi/send.h"

namespace zepo::ui::testing {

class SteppedClock final : public midi::WaitClock {
  public:
    SteppedClock(midi::memory::MemoryOutputService& memory, std::function<void()> duringSend,
                 std::function<void()> laterInTheSend)
        : memory_(memory), duringSend_(std::move(duringSend)), laterInTheSend_(std::move(laterInTheSend)) {}
    Duration Now() override { return now_; }
    void SleepFor(Duration d) override {
        now_ += d;
        ++sleeps_;
        if (sleeps_ == 5)
            duringSend_();
        if (sleeps_ == 30)
            laterInTheSend_();
        memory_.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

  private:
    midi::memory::MemoryOutputService& memory_;
    std::function<void()> duringSend_;
    std::function<void()> laterInTheSend_;
    Duration now_{0};
    int sleeps_ = 0;
};

}  // namespace zepo::ui::testing
