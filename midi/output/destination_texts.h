// What every backend tells the user about the device's port when a transfer cannot be trusted
// to have reached it: what became of the port, and who else writes to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zepo::midi {

enum class DestinationLoss {
    Disconnected,        // the port is there, but ours is no longer connected to it
    Gone,                // the port went; what became of its client is not known
    RemovedByItsClient,  // the port went, its client is still there
    ClientClosed,        // the port went with its client
};

// "the device's port was disconnected" / "… went away" + `when` (" during the transfer"), and
// what became of its client where known.
std::string DestinationLossText(DestinationLoss loss, std::string_view when);

// "another program writes to the device's port" + `when` + " (NAMES)" (left out when none are
// known) + ": its data would break into the message".
std::string OtherWritersText(const std::vector<std::string>& others, std::string_view when);

}  // namespace zepo::midi
