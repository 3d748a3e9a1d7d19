// Sending one System Exclusive buffer to a device and telling the user the outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "midi/message_boxes.h"
#include "midi/output/output_service.h"

namespace zepo::midi {

inline constexpr std::string_view kErrorCaption = "ZEPO Update Info";
inline constexpr std::string_view kCommandSentText = "Command has been sent successfully!";

// The text of the error table for a result number ("" for a number not in it).
std::string_view MidiErrorText(MMRESULT code);

// The ownerless error box for `code`.
void ReportMidiError(MessageBoxes& boxes, MMRESULT code);

// The clock of the bounded wait, injectable so tests of the wait take milliseconds.
class WaitClock {
public:
    using Duration = std::chrono::nanoseconds;
    virtual ~WaitClock() = default;
    virtual Duration Now() = 0;
    virtual void SleepFor(Duration d) = 0;
};

// The real clock (steady clock, real sleeps).
WaitClock& SystemWaitClock();

enum class SendStatus {
    Sent,      // every byte handed on, the header done
    Failed,    // the service refused (code in SendOutcome::code)
    TimedOut,  // the bounded wait ran out; reset, unprepared, closed, reported
};

struct SendOutcome {
    SendStatus status = SendStatus::Failed;
    MMRESULT code = MMSYSERR_NOERROR;
};

// Polls the header's MHDR_DONE, sleeping between looks, for at most the limit that
// `WaitLimitFor` gives. True when done; false when the limit ran out.
bool WaitForHeaderDone(const OutputService& service, const MIDIHDR& header, WaitClock& clock);

// The longest the wait lasts for a long message of `bytes` bytes on `service`.
WaitClock::Duration WaitLimitFor(const OutputService& service, std::size_t bytes);

// Opens the device, sends the buffer as one long message, waits, unprepares, closes, then
// shows the success box (owned) or the error (ownerless). Nothing stays open on any path.
SendOutcome SendCommandFrame(OutputService& service, MessageBoxes& boxes, UINT deviceId,
                             const std::uint8_t* buffer, DWORD length, WaitClock& clock = SystemWaitClock());

}  // namespace zepo::midi
