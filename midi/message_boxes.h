// How the MIDI code tells the user an outcome. The window toolkit implements it with real
// boxes; the command-line tool prints; tests record the boxes in order.
#pragma once

#include <string_view>

namespace zepo::midi {

// Icon values of the boxes, as the toolkit's message box takes them (MB_OK is 0).
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;

class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;

    // A box with no owner window: the main dialog stays usable and its timers tick while it is
    // up (its own nested loop). Returns when the user dismisses it.
    virtual void ShowOwnerless(std::string_view caption, std::string_view text, unsigned type) = 0;

    // A box owned by the main dialog, which it disables; the caption is the application's title.
    virtual void ShowOwned(std::string_view text, unsigned type) = 0;
};

}  // namespace zepo::midi
