/*
 * Receives MIDI through a nonblocking ALSA sequencer client and passes it on as raw MIDI bytes.
 * OpenInputPort returns a port only once Open has set up the client, its port, the buffers and the
 * decoder, so Receive can rely on all of them. Receive waits in WaitForInput, then drains the
 * queue, and TakeEvent turns each event into bytes. Trouble travels back in the same Arrivals:
 * `lost` when input is missing but reading can go on, `gone` when the connection has ended.
 */
#include "tools/zepo-kq-emulator/alsa/input_port.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "midi/alsa/events.h"

namespace zepo::emulator::alsa {
namespace {

// Events the kernel holds for us between two reads (its most for one client): the default of
// 200 overflows under 256-byte SysEx events sent unpaced, and the kernel then clears the queue.
constexpr int kInputPool = 2000;
// Large enough for the largest event a sender can pass the sequencer (a whole firmware
// message sent in one event): libasound's default of about 14,000 bytes never delivers one.
constexpr std::size_t kInputBufferBytes = 256 * 1024;
// What one short message needs once decoded.
constexpr long kShortMessageBytes = 16;

// `error` is the negative code as the ALSA call returned it, which is the form snd_strerror
// expects.
std::string SeqError(const std::string& what, int error) {
    return what + ": " + snd_strerror(error);
}

// Swallows what libasound would otherwise print to standard error by itself; failures are told
// through `reason` instead.
void DropAlsaLibMessage(const char*, int, const char*, int, const char*, ...) {}

class AlsaInputPort final : public InputPort {
  public:
    // Also cleans up after an Open that stopped halfway: whatever was not made is still null.
    // Closing the client removes its port too.
    ~AlsaInputPort() override {
        if (decoder_ != nullptr)
            snd_midi_event_free(decoder_);
        if (seq_ != nullptr)
            snd_seq_close(seq_);
    }

    // On false, `reason` is set and whatever was already opened stays with the object until the
    // destructor releases it.
    bool Open(const std::string& clientName, std::string& reason) {
        snd_lib_error_set_handler(&DropAlsaLibMessage);
        // Nonblocking mode is what ends the loop in Receive: an empty queue answers -EAGAIN there
        // instead of waiting beyond the caller's limit.
        if (const int error = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
            error < 0) {
            seq_ = nullptr;
            reason = SeqError("ALSA sequencer not available", error);
            return false;
        }
        snd_seq_set_client_name(seq_, clientName.c_str());
        const int port = snd_seq_create_simple_port(
            seq_, kInputPortName, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) {
            reason = SeqError("ALSA sequencer port could not be created", port);
            return false;
        }
        if (const int error = snd_seq_set_client_pool_input(seq_, kInputPool); error < 0) {
            reason = SeqError("ALSA sequencer input pool could not be set", error);
            return false;
        }
        if (const int error = snd_seq_set_input_buffer_size(seq_, kInputBufferBytes); error < 0) {
            reason = SeqError("ALSA sequencer input buffer could not be set", error);
            return false;
        }
        if (const int error = snd_midi_event_new(kShortMessageBytes, &decoder_); error < 0) {
            decoder_ = nullptr;
            reason = SeqError("ALSA MIDI event decoder could not be made", error);
            return false;
        }
        // Every message with its status byte: running status is the emulator's to handle.
        snd_midi_event_no_status(decoder_, 1);
        fullName_ = midi::alsa::PortDisplayName(clientName, kInputPortName);
        return true;
    }

    std::string FullName() const override { return fullName_; }

    // A timeout is no error: the first read answers -EAGAIN and the arrivals come back empty. Each
    // entry in `events` holds the bytes of one sequencer event, so a long SysEx sent in pieces
    // fills several entries, in order, and the caller has to join them.
    Arrivals Receive(std::chrono::milliseconds limit) override {
        Arrivals arrivals;
        if (!WaitForInput(limit, arrivals))
            return arrivals;
        for (;;) {
            snd_seq_event_t* event = nullptr;
            const int result = snd_seq_event_input(seq_, &event);
            if (result == -EAGAIN)
                break;
            // The connection survives an overflow, so reading goes on with whatever arrives after
            // the gap.
            if (result == -ENOSPC) {
                arrivals.lost = "the sequencer's input queue overflowed and the kernel dropped what it held";
                continue;
            }
            if (result < 0) {
                arrivals.gone = SeqError("the ALSA sequencer stopped delivering", result);
                break;
            }
            TakeEvent(*event, arrivals);
        }
        return arrivals;
    }

  private:
    // False when nothing can come any more (the reason is in `arrivals`).
    bool WaitForInput(std::chrono::milliseconds limit, Arrivals& arrivals) {
        // Events libasound has already read into its own buffer are invisible to poll, which could
        // then sleep for the whole limit although input is at hand.
        if (snd_seq_event_input_pending(seq_, 0) > 0)
            return true;
        const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
        std::vector<pollfd> descriptors(static_cast<std::size_t>(count));
        snd_seq_poll_descriptors(seq_, descriptors.data(), static_cast<unsigned>(count), POLLIN);
        const int ready = poll(descriptors.data(), descriptors.size(), static_cast<int>(limit.count()));
        // A signal is not a failure: `revents` are still zero from the vector's construction, so
        // the checks below pass and Receive may simply return early with nothing.
        if (ready < 0 && errno != EINTR) {
            arrivals.gone = std::string("waiting for the ALSA sequencer failed: ") + std::strerror(errno);
            return false;
        }
        // poll reports these three conditions even though only POLLIN was asked for.
        for (const pollfd& descriptor : descriptors) {
            if ((descriptor.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                arrivals.gone = "the ALSA sequencer closed our connection";
                return false;
            }
        }
        return true;
    }

    void TakeEvent(const snd_seq_event_t& event, Arrivals& arrivals) {
        if (event.type == SND_SEQ_EVENT_SYSEX) {
            // The pointer leads into libasound's input buffer, which the next read may reuse, so
            // the bytes are copied at once.
            const auto* data = static_cast<const std::uint8_t*>(event.data.ext.ptr);
            arrivals.events.emplace_back(data, data + event.data.ext.len);
            return;
        }
        unsigned char bytes[kShortMessageBytes];
        // A note-on for key 60 with velocity 64 on the first channel gives length 3 and the bytes
        // 90 3C 40.
        const long length = snd_midi_event_decode(decoder_, bytes, sizeof bytes, &event);
        // -ENOENT: not a MIDI message (subscription notices and the like).
        if (length > 0)
            arrivals.events.emplace_back(bytes, bytes + length);
        else if (length != -ENOENT)
            arrivals.lost = "a sequencer event of type " + std::to_string(event.type) +
                            " could not be turned into MIDI bytes";
    }

    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* decoder_ = nullptr;
    std::string fullName_;
};

}  // namespace

// When Open fails, the unique_ptr destroys the half-opened port on return, so the caller has
// nothing to close.
std::unique_ptr<InputPort> OpenInputPort(const std::string& clientName, std::string& reason) {
    auto port = std::make_unique<AlsaInputPort>();
    if (!port->Open(clientName, reason))
        return nullptr;
    return port;
}

}  // namespace zepo::emulator::alsa
