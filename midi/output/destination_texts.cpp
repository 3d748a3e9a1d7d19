/*
 * Builds the texts by joining fixed phrases; `when` is inserted unchanged, so it must bring its
 * own leading space.
 */
#include "midi/output/destination_texts.h"

namespace zepo::midi {

std::string DestinationLossText(DestinationLoss loss, std::string_view when) {
    if (loss == DestinationLoss::Disconnected)
        return "the device's port was disconnected" + std::string(when);
    const std::string gone = "the device's port went away" + std::string(when);
    switch (loss) {
        case DestinationLoss::RemovedByItsClient:
            return gone + " (its client removed it)";
        case DestinationLoss::ClientClosed:
            return gone + " (its client closed)";
        // Disconnected has already returned above; it is listed so that the switch names every
        // value.
        case DestinationLoss::Disconnected:
        case DestinationLoss::Gone:
            break;
    }
    return gone;
}

std::string OtherWritersText(const std::vector<std::string>& others, std::string_view when) {
    std::string names;
    // Names "A" and "B" become "A, B"; an empty list leaves the text empty, which drops the
    // parentheses below.
    for (const std::string& name : others)
        names += (names.empty() ? "" : ", ") + name;
    return "another program writes to the device's port" + std::string(when) +
           (names.empty() ? std::string() : " (" + names + ")") + ": its data would break into the message";
}

}  // namespace zepo::midi
