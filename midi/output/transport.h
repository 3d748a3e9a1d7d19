// What a backend supplies to the output service: its destinations, a way to one, and the
// queue on that way. Everything a caller of OutputService sees beyond that is the service's
// own and the same on every backend (transport_service.h): handles and device ids, the rules
// for headers and their refusals, the wait for room in a full queue, the verdict of Close,
// the last error's text and the time budget of a long message.
//
// How the pieces map onto the services we run on:
//
//   Transport::ListDestinations  ALSA: the sequencer's writable ports; JACK: the MIDI input
//                                ports of other clients; WinMM: midiOutGetNumDevs and
//                                midiOutGetDevCaps.
//   Transport::Open              ALSA: a port of ours subscribed to the destination; JACK: an
//                                output port connected to it; WinMM: midiOutOpen.
//   Link::QueueShort             ALSA and JACK: a BoundedQueue their sender empties; WinMM:
//                                midiOutShortMsg (MIDIERR_NOTREADY is "full").
//   Link::QueueLong              ALSA and JACK: the same queue, cut into paced chunks on the
//                                way out; WinMM: midiOutPrepareHeader and midiOutLongMsg on
//                                a driver header of the transport's own that points at the
//                                caller's buffer.
//   completion                   the transport calls CompleteHeader (records.h) on the
//                                caller's header once the last byte is out or the transfer
//                                has failed. WinMM: when the driver sets MHDR_DONE on its
//                                header (seen by a thread of the transport or its callback).
//   Link::Reset, Link::Close     ALSA and JACK: abandon the queue, remove the port; WinMM:
//                                midiOutReset, then unprepare its headers, midiOutClose.
//
// Threads: the service calls one transport from many threads, but never two calls that
// change the destination list or open at once (it holds its own lock for those). On one link
// it makes at most one queue call at a time; Drained, PendingLongBytes and Lost may come from
// any thread at any time, also while a queue call runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi/output/output_service.h"
#include "midi/output/pacing.h"
#include "midi/output/records.h"
#include "midi/output/short_message.h"

namespace zepo::midi {

// The result a Reset leaves in the headers it abandons ("unspecified error!").
inline constexpr MMRESULT kResetResult = MMSYSERR_ERROR;

// One destination as listed. Device ids are indices into the list of the last listing.
struct Destination {
    // As the user sees it; the service cuts it to kMaxDeviceNameLength.
    std::string name;
    // How the transport finds it again at Open (a port name, "client:port", a WinMM id).
    std::string address;
    // Not 0: listed and counted, but its capabilities cannot be read (GetDevCaps answers
    // this), as WinMM can say of one device among others.
    MMRESULT capsResult = MMSYSERR_NOERROR;
};

// The answer to a queue call. Full: no room at the moment; the service tries again until
// its limit. Refused: the transport will not take it (and says why).
struct QueueResult {
    enum class Kind { Taken, Full, Refused };
    Kind kind = Kind::Taken;
    Failure refusal;

    static QueueResult Taken() { return {}; }
    static QueueResult Full() { return {Kind::Full, {}}; }
    static QueueResult Refused(Failure why) { return {Kind::Refused, std::move(why)}; }
};

// One open handle's way to its destination.
class Link {
  public:
    virtual ~Link() = default;

    // ---- queue bytes ----------------------------------------------------------------
    // A well-formed short message (1 to 3 wire bytes).
    virtual QueueResult QueueShort(const ShortMessageBytes& wire) = 0;
    // A long message. The service has checked the header and marked it queued (MarkQueued)
    // before the call. Once taken, the header and its buffer belong to the transport until
    // it calls CompleteHeader on it, from any thread, perhaps before this call returns;
    // meanwhile it may advance dwOffset (bytes handed on so far). Cutting into chunks and
    // spacing them by the pacing the link was opened with are the transport's affair.
    virtual QueueResult QueueLong(MIDIHDR& header) = 0;
    // After a queue call found no room: returns once there may be some (the sender took
    // something), the destination was lost, or `limit` has passed. False when the transport
    // has no such signal; the service then looks again after its look interval.
    virtual bool WaitForRoom(std::chrono::nanoseconds limit) {
        (void)limit;
        return false;
    }

    // ---- what is still on its way ---------------------------------------------------
    // Everything queued so far has been handed on (or abandoned): long messages completed,
    // short ones out of the transport's hands.
    virtual bool Drained() const = 0;
    // Bytes of long messages queued and not yet completed (0 when none).
    virtual std::size_t PendingLongBytes() const = 0;
    // Once the destination can carry nothing more (the server has gone): the result every
    // later call is answered with, and why. Empty while the link works. Whatever was pending
    // when it was lost is completed with a failure by the transport itself.
    virtual Failure Lost() const = 0;
    // The transport's own account of why it failed `header`'s transfer, if it has one beyond
    // the result number (JACK: an xrun during the transfer); given once, "" otherwise.
    // Asked when the caller takes the header back (UnprepareHeader).
    virtual std::string TakeFailureText(const MIDIHDR& header) = 0;

    // ---- reset and drain ------------------------------------------------------------
    // Abandons everything queued: the long messages are completed with kResetResult (or the
    // result of the loss), the short ones dropped, and the one being handed on stops at its
    // next chunk. Returns once that is done, or with a failure when the transport could not
    // do it within its own bounded time.
    virtual Failure Reset() = 0;
    // Lets the destination go once what was handed on has had its time to arrive. The
    // service calls it once, when it waited for Drained (bounded) or after a Reset, and
    // makes no call on the link afterwards.
    virtual void Close() = 0;
};

// How a backend's refusals name its things, so that every backend's texts read alike.
struct TransportWords {
    std::string_view service;      // "the ALSA sequencer": "... has no MIDI mapper"
    std::string_view destination;  // "ALSA sequencer port": "no such ..."
    std::string_view queue;        // "ALSA": "... queue stays full"
    std::string_view sender;       // "the ALSA sender": "... did not take them within 2 s"
};

class Transport {
  public:
    virtual ~Transport() = default;

    // The backend's run-time name ("alsa", "jack", "winmm", "memory").
    virtual std::string_view Name() const = 0;
    virtual const TransportWords& Words() const = 0;

    // The destinations, in the order device ids count them. On a failure (no server): no
    // destinations, and the failure says why.
    virtual std::vector<Destination> ListDestinations(Failure& failure) = 0;
    // The service's MIDI mapper, where it has one (WinMM's MIDI_MAPPER); none by default.
    virtual std::optional<Destination> Mapper() { return std::nullopt; }
    // A way to `destination` (one of the last listing's, or the mapper), sending with
    // `pacing`; null, with the failure, when it cannot be opened.
    virtual std::unique_ptr<Link> Open(const Destination& destination, const Pacing& pacing,
                                       Failure& failure) = 0;

    // The time a long message of `bytes` bytes takes beyond what its pacing gives it (the
    // service adds PacedTime): for JACK the cycles around the transfer and the wait for an
    // xrun notice. Any thread.
    virtual Budget Overhead(std::size_t bytes) const = 0;
};

}  // namespace zepo::midi
