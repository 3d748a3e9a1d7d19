// The clock of a send made from the dialog. The send blocks the user-interface thread; between
// its looks at the header the backend keeps the windows painted and the timers running, shows
// the busy cursor and throws away the user's input, so that a click made during the send is not
// run after it. The busy stretch ends with the clock.
#pragma once

#include "midi/send.h"
#include "ui/toolkit/backend.h"

namespace zepo::ui {

class BusyWaitClock final : public midi::WaitClock {
  public:
    BusyWaitClock(Backend& backend, midi::WaitClock& inner) : backend_(backend), inner_(inner) {}
    ~BusyWaitClock() override { backend_.EndBusy(); }
    BusyWaitClock(const BusyWaitClock&) = delete;
    BusyWaitClock& operator=(const BusyWaitClock&) = delete;

    Duration Now() override { return inner_.Now(); }
    void SleepFor(Duration d) override {
        backend_.PumpWhileBusy();
        inner_.SleepFor(d);
    }

  private:
    Backend& backend_;
    midi::WaitClock& inner_;
};

}  // namespace zepo::ui
