// Sending one System Exclusive buffer to a device and telling the user the outcome.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "midi/message_boxes.h"
#include "midi/output/output_service.h"

namespace zepo::midi {

inline constexpr std::string_view kErrorCaption = "ZEPO Update Info";
inline constexpr std::string_view kCommandSentText = "Command has been sent successfully!";
// The firmware update's texts: the warning before it, its failure and its success.
inline constexpr std::string_view kUpdateWarningText =
    "Don't turn off the USB device while updating or it will be damaged!";
inline constexpr std::string_view kUpdateFailedText = "Update Failed! Please Check The Device And Try Again!";
inline constexpr std::string_view kUpdateCompleteText = "Update Complete!";
// Shown (ownerless, kErrorCaption, MB_ICONERROR) when the bounded wait runs out.
inline constexpr std::string_view kTimedOutText =
    "The MIDI device did not take the data in time. The transfer was stopped; "
    "nothing can be assumed to have been sent.";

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
    Sent,       // every byte handed on, the header done
    Failed,     // the service refused (code in SendOutcome::code)
    TimedOut,   // the bounded wait ran out; reset, unprepared, closed, reported
    Abandoned,  // the caller's progress asked to stop; reset, unprepared, closed, nothing shown
};

struct SendOutcome {
    SendStatus status = SendStatus::Failed;
    MMRESULT code = MMSYSERR_NOERROR;
};

// Called at every look at the header: bytes the backend has handed on so far (dwOffset) and
// the message's length. Runs on the waiting thread. False stops the transfer at once (the
// service abandons the header: the device may hold part of the message).
using SendProgress = std::function<bool(DWORD handedOn, DWORD total)>;

// The bounded wait: the limit is max(kWaitFloor, kBudgetFactor x the backend's TransferBudget
// + kWaitMargin), and the header is looked at every kPollInterval.
inline constexpr WaitClock::Duration kWaitFloor = std::chrono::seconds(5);
inline constexpr int kBudgetFactor = 2;
inline constexpr WaitClock::Duration kWaitMargin = std::chrono::seconds(2);
inline constexpr WaitClock::Duration kPollInterval = std::chrono::milliseconds(1);
// After a Reset the backend has abandoned the header; this long it may take to say so.
inline constexpr WaitClock::Duration kResetGrace = std::chrono::seconds(1);

// Polls the header's MHDR_DONE, sleeping between looks, for at most the limit that
// `WaitLimitFor` gives. True when done; false when the limit ran out (or `progress` said stop).
bool WaitForHeaderDone(const OutputService& service, const MIDIHDR& header, WaitClock& clock);
bool WaitForHeaderDone(const OutputService& service, const MIDIHDR& header, WaitClock& clock,
                       const SendProgress& progress);

// The longest the wait lasts for a long message of `bytes` bytes on `service`.
WaitClock::Duration WaitLimitFor(const OutputService& service, std::size_t bytes);

// The core of every long message: open `deviceId`, prepare, send `length` bytes as one long
// message, wait (bounded), unprepare, close. Nothing stays open or prepared on any path.
// Failures are shown here, since one of them must be shown while the device is still open:
// - open refused: ReportMidiError(code); Failed with the code;
// - long message refused: ReportMidiError(code) with the device open, then unprepare, close;
// - the backend ended the transfer with dwResult != 0: unprepare, close, ReportMidiError;
// - the wait ran out: Reset, unprepare, close, then kTimedOutText; TimedOut (code 0);
// - `progress` answered false: Reset, unprepare, close; Abandoned (code 0), nothing shown.
// Success shows nothing: Sent, code 0. The caller's bytes are only read.
SendOutcome SendLongMessage(OutputService& service, MessageBoxes& boxes, UINT deviceId,
                            const std::uint8_t* data, DWORD length, WaitClock& clock = SystemWaitClock(),
                            const SendProgress& progress = {});

// Refuses ids above 255 (ReportMidiError(2), nothing opened); otherwise SendLongMessage, and
// after the close the owned success box. Nothing stays open on any path.
SendOutcome SendCommandFrame(OutputService& service, MessageBoxes& boxes, UINT deviceId,
                             const std::uint8_t* buffer, DWORD length, WaitClock& clock = SystemWaitClock());

}  // namespace zepo::midi
