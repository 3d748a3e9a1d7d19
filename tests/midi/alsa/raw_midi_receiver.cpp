/*
 * Collects what arrives at a raw MIDI input on a thread of its own and lets a test wait for it.
 * Open prepares the handle and passes it to the object, whose thread appends to one buffer until
 * the destructor stops it. The waits poll copies of that buffer taken under the mutex, so they
 * never touch the device.
 */
#include "tests/midi/alsa/raw_midi_receiver.h"

#include <poll.h>

#include <algorithm>

namespace zepo::midi::alsa::test {

std::unique_ptr<RawMidiReceiver> RawMidiReceiver::Open(int device, std::string& error,
                                                       std::size_t bufferBytes) {
    snd_rawmidi_t* input = nullptr;
    const std::string address = "hw:0," + std::to_string(device);
    // Non-blocking, because Run reads until nothing is left and must then get back to its check of
    // stopping_.
    if (const int failed = snd_rawmidi_open(&input, nullptr, address.c_str(), SND_RAWMIDI_NONBLOCK);
        failed < 0) {
        error = "cannot open raw MIDI " + address + ": " + snd_strerror(failed);
        return nullptr;
    }
    if (bufferBytes != 0) {
        snd_rawmidi_params_t* params;
        snd_rawmidi_params_alloca(&params);
        // Starts from the current parameters so that only the buffer size changes. The first error
        // skips the later steps.
        int failed = snd_rawmidi_params_current(input, params);
        if (failed >= 0)
            failed = snd_rawmidi_params_set_buffer_size(input, params, bufferBytes);
        if (failed >= 0)
            failed = snd_rawmidi_params(input, params);
        if (failed < 0) {
            // No object owns the handle yet, so it has to be closed here.
            snd_rawmidi_close(input);
            error = "cannot set the buffer of " + address + ": " + snd_strerror(failed);
            return nullptr;
        }
    }
    // VirMIDI drops everything until its reader's first read: read once before anyone sends.
    std::uint8_t none[1];
    snd_rawmidi_read(input, none, 0);
    return std::unique_ptr<RawMidiReceiver>(new RawMidiReceiver(input));
}

// thread_ is declared last in the class, so the mutex, the buffer and the stop flag exist before
// Run uses them.
RawMidiReceiver::RawMidiReceiver(snd_rawmidi_t* input) : input_(input), thread_([this] { Run(); }) {}

// The thread must have ended before the handle it reads from is closed. Its poll waits at most 20
// ms before the flag is seen again.
RawMidiReceiver::~RawMidiReceiver() {
    stopping_ = true;
    thread_.join();
    snd_rawmidi_close(input_);
}

void RawMidiReceiver::Run() {
    const int count = snd_rawmidi_poll_descriptors_count(input_);
    std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 1)));
    snd_rawmidi_poll_descriptors(input_, fds.data(), static_cast<unsigned>(fds.size()));
    std::uint8_t buffer[4096];
    while (!stopping_) {
        ::poll(fds.data(), fds.size(), 20);
        for (;;) {
            const ssize_t got = snd_rawmidi_read(input_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            // Taken only for the append, so a reader of the buffer never waits on the device.
            std::lock_guard lock(mutex_);
            received_.insert(received_.end(), buffer, buffer + got);
        }
    }
}

Bytes RawMidiReceiver::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool RawMidiReceiver::WaitForBytes(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Received().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool RawMidiReceiver::WaitForTail(const Bytes& tail, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Size and content are compared on one snapshot, as more bytes may arrive meanwhile. The
        // size check keeps std::equal inside it; an empty tail matches at once.
        const Bytes now = Received();
        if (now.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), now.rbegin()))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::size_t RawMidiReceiver::Overruns() const {
    snd_rawmidi_status_t* status;
    snd_rawmidi_status_alloca(&status);
    // A failed status query also gives 0, the same as no loss.
    if (snd_rawmidi_status(input_, status) < 0)
        return 0;
    return snd_rawmidi_status_get_xruns(status);
}

}  // namespace zepo::midi::alsa::test
