#include "midi/send.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

namespace zepo::midi {
namespace {

// The text shown for each result number, exactly as users see it; three of them end in a space.
constexpr std::array<std::pair<MMRESULT, std::string_view>, 23> kErrorTexts{{
    {MMSYSERR_ERROR, "unspecified error!"},
    {MMSYSERR_BADDEVICEID, "device ID out of range!"},
    {MMSYSERR_NOTENABLED, "driver failed enable!"},
    {MMSYSERR_ALLOCATED, "device already allocated!"},
    {MMSYSERR_INVALHANDLE, "device handle is invalid!"},
    {MMSYSERR_NODRIVER, "no device driver present!"},
    {MMSYSERR_NOMEM, "memory allocation error!"},
    {MMSYSERR_NOTSUPPORTED, "function isn't supported!"},
    {MMSYSERR_BADERRNUM, "error value out of range !"},
    {MMSYSERR_INVALFLAG, "invalid flag passed!"},
    {MMSYSERR_INVALPARAM, "invalid parameter passed!"},
    {MMSYSERR_HANDLEBUSY, "handle being used!"},
    {MMSYSERR_INVALIDALIAS, "specified alias not found!"},
    {MMSYSERR_BADDB, "bad registry database!"},
    {MMSYSERR_KEYNOTFOUND, "registry key not found!"},
    {MMSYSERR_READERROR, "registry read error!"},
    {MMSYSERR_WRITEERROR, "registry write error!"},
    {MMSYSERR_DELETEERROR, "registry delete error!"},
    {MMSYSERR_VALNOTFOUND, "registry value not found!"},
    {MMSYSERR_NODRIVERCB, "driver does not call DriverCallback!"},
    {MIDIERR_UNPREPARED, "The buffer pointed to by lpMidiOutHdr has not been prepared. "},
    {MIDIERR_STILLPLAYING, "Buffers are still in the queue. "},
    {MIDIERR_NOTREADY, "The hardware is busy with other data. "},
}};

// The highest id a command may go to; -1 (no selection) arrives as all bits set and fails it.
constexpr UINT kHighestCommandDeviceId = 255;

// A steady clock never steps back, so setting the system time neither shortens nor stretches a
// wait. Only differences between two Now values mean anything.
class SteadyWaitClock final : public WaitClock {
  public:
    Duration Now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void SleepFor(Duration d) override { std::this_thread::sleep_for(d); }
};

bool IsDone(const MIDIHDR& header) {
    // Acquire: once the flag is seen, what the service wrote before setting it with release order,
    // such as dwResult and dwOffset, can be read relaxed.
    return (header.dwFlags.load(std::memory_order_acquire) & MHDR_DONE) != 0;
}

enum class WaitEnd { Done, LimitPassed, Stopped };

// Looks at the header until it is done, `limit` has passed or `progress` says stop, sleeping
// between looks.
WaitEnd WaitUpTo(const MIDIHDR& header, WaitClock::Duration limit, WaitClock& clock,
                 const SendProgress& progress) {
    const WaitClock::Duration start = clock.Now();
    for (;;) {
        const bool done = IsDone(header);
        const bool goOn =
            !progress || progress(header.dwOffset.load(std::memory_order_relaxed), header.dwBufferLength);
        if (done)
            return WaitEnd::Done;
        if (!goOn)
            return WaitEnd::Stopped;
        if (clock.Now() - start >= limit)
            return WaitEnd::LimitPassed;
        clock.SleepFor(kPollInterval);
    }
}

void FillHeader(MIDIHDR& header, const std::uint8_t* data, DWORD length) {
    // The service only reads the buffer; the header's field is not const because WinMM's is not.
    header.lpData = const_cast<char*>(reinterpret_cast<const char*>(data));
    header.dwBufferLength = length;
    header.dwBytesRecorded = length;
    header.dwUser = 0;
    // Overwrites the whole flag word, so prepared, queued and done all start out clear. The length
    // fields are set before this because the service works from them.
    header.dwFlags.store(MHDR_ISSTRM, std::memory_order_relaxed);
}

// The transfer ends unfinished: take the buffer back from the service before anything is
// released.
void TakeBack(OutputService& service, HMIDIOUT handle, MIDIHDR& header, WaitClock& clock) {
    service.Reset(handle);
    WaitUpTo(header, kResetGrace, clock, {});
    service.UnprepareHeader(handle, &header, kMidiHdrSize);
    service.Close(handle);
}

}  // namespace

std::string_view MidiErrorText(MMRESULT code) {
    const auto it = std::find_if(kErrorTexts.begin(), kErrorTexts.end(),
                                 [code](const auto& e) { return e.first == code; });
    // The texts are literals, so the returned view stays valid for the whole run. An unlisted code
    // gives an empty view.
    return it == kErrorTexts.end() ? std::string_view{} : it->second;
}

void ReportMidiError(MessageBoxes& boxes, MMRESULT code) {
    boxes.ShowOwnerless(kErrorCaption, MidiErrorText(code), MB_ICONERROR);
}

WaitClock& SystemWaitClock() {
    // Built on first use and shared by all callers; it holds no state, so sharing it between
    // threads needs no lock.
    static SteadyWaitClock clock;
    return clock;
}

WaitClock::Duration WaitLimitFor(const OutputService& service, std::size_t bytes) {
    // A budget of 1 s gives 2 x 1 + 2 = 4 s, which the floor lifts to 5 s. From a budget of 1.5 s
    // upwards the paced value takes over: 3 s gives 8 s.
    const WaitClock::Duration paced = kBudgetFactor * service.TransferBudget(bytes) + kWaitMargin;
    return std::max(kWaitFloor, paced);
}

bool WaitForHeaderDone(const OutputService& service, const MIDIHDR& header, WaitClock& clock) {
    // The empty function is tested before each call in WaitUpTo, so no progress is reported.
    return WaitForHeaderDone(service, header, clock, {});
}

bool WaitForHeaderDone(const OutputService& service, const MIDIHDR& header, WaitClock& clock,
                       const SendProgress& progress) {
    return WaitUpTo(header, WaitLimitFor(service, header.dwBufferLength), clock, progress) == WaitEnd::Done;
}

SendOutcome SendLongMessage(OutputService& service, MessageBoxes& boxes, UINT deviceId,
                            const std::uint8_t* data, DWORD length, WaitClock& clock,
                            const SendProgress& progress) {
    HMIDIOUT handle = 0;
    if (const MMRESULT opened = service.Open(&handle, deviceId); opened != MMSYSERR_NOERROR) {
        ReportMidiError(boxes, opened);
        return {SendStatus::Failed, opened};
    }
    MIDIHDR header;
    FillHeader(header, data, length);
    service.PrepareHeader(handle, &header, kMidiHdrSize);  // a failure shows as LongMsg's answer
    if (const MMRESULT sent = service.LongMsg(handle, &header, kMidiHdrSize); sent != MMSYSERR_NOERROR) {
        ReportMidiError(boxes, sent);  // the device is still open while the box is up
        service.UnprepareHeader(handle, &header, kMidiHdrSize);
        service.Close(handle);
        return {SendStatus::Failed, sent};
    }
    switch (WaitUpTo(header, WaitLimitFor(service, length), clock, progress)) {
        case WaitEnd::Done:
            break;
        case WaitEnd::Stopped:
            TakeBack(service, handle, header, clock);
            return {SendStatus::Abandoned, MMSYSERR_NOERROR};
        case WaitEnd::LimitPassed:
            TakeBack(service, handle, header, clock);
            boxes.ShowOwnerless(kErrorCaption, kTimedOutText, MB_ICONERROR);
            return {SendStatus::TimedOut, MMSYSERR_NOERROR};
    }
    service.UnprepareHeader(handle, &header, kMidiHdrSize);
    service.Close(handle);
    // Done is not delivered: the backend says whether every byte went out.
    if (const MMRESULT transfer = header.dwResult.load(std::memory_order_relaxed);
        transfer != MMSYSERR_NOERROR) {
        ReportMidiError(boxes, transfer);
        return {SendStatus::Failed, transfer};
    }
    return {SendStatus::Sent, MMSYSERR_NOERROR};
}

SendOutcome SendCommandFrame(OutputService& service, MessageBoxes& boxes, UINT deviceId,
                             const std::uint8_t* buffer, DWORD length, WaitClock& clock) {
    // 255 still passes and 256 does not. The check stands before SendLongMessage so that no device
    // is opened for a bad id.
    if (deviceId > kHighestCommandDeviceId) {
        ReportMidiError(boxes, MMSYSERR_BADDEVICEID);
        return {SendStatus::Failed, MMSYSERR_BADDEVICEID};
    }
    const SendOutcome outcome = SendLongMessage(service, boxes, deviceId, buffer, length, clock);
    // Only success needs a box here; SendLongMessage has already shown every failure, and a second
    // box would repeat it.
    if (outcome.status == SendStatus::Sent)
        boxes.ShowOwned(kCommandSentText, MB_OK);
    return outcome;
}

}  // namespace zepo::midi
