// The program's start, with what can run side by side doing so.
#pragma once

#include <functional>

#include "midi/service_choice.h"
#include "ui/toolkit/backend.h"
#include "ui/toolkit/resources.h"

namespace zepo::ui {

// Runs `choose` on a thread of its own while `meanwhile` runs on this one, and answers what
// `choose` chose. When no thread can be started, both run here, one after the other.
midi::ServiceChoice ChooseServiceWhile(const std::function<midi::ServiceChoice()>& choose,
                                       const std::function<void()>& meanwhile);

// The MIDI service is chosen (`choose`) while the window system prepares the main dialog:
// opening a service (a JACK client takes some 20 ms) and the dialog's fonts then cost the
// start once, not one after the other.
midi::ServiceChoice ChooseServiceWhilePreparing(Backend& backend, const ResourceSet& resources,
                                                const std::function<midi::ServiceChoice()>& choose);

}  // namespace zepo::ui
