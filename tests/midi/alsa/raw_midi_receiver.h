// The device's side of a VirMIDI port: the raw MIDI device /dev/snd/midiC0DN, read as a USB
// MIDI device's driver would get the bytes. A thread reads everything that arrives; every
// wait is bounded.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zepo::midi::alsa::test {

using Bytes = std::vector<std::uint8_t>;

class RawMidiReceiver {
  public:
    // The input side of VirMIDI 0-`device`, with an input buffer of `bufferBytes` (0: the
    // driver's own, 4,096 bytes). Null, with the reason, when it cannot be opened.
    static std::unique_ptr<RawMidiReceiver> Open(int device, std::string& error, std::size_t bufferBytes = 0);
    ~RawMidiReceiver();
    RawMidiReceiver(const RawMidiReceiver&) = delete;
    RawMidiReceiver& operator=(const RawMidiReceiver&) = delete;

    // Everything received so far.
    Bytes Received() const;
    // True once at least `count` bytes have arrived; false when `limit` passed first.
    bool WaitForBytes(std::size_t count, std::chrono::milliseconds limit) const;
    // True once the bytes received end with `tail`; false when `limit` passed first.
    bool WaitForTail(const Bytes& tail, std::chrono::milliseconds limit) const;
    // The bytes the driver had to throw away for want of room since the last call.
    std::size_t Overruns() const;

  private:
    explicit RawMidiReceiver(snd_rawmidi_t* input);
    void Run();

    snd_rawmidi_t* input_;
    mutable std::mutex mutex_;
    Bytes received_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace zepo::midi::alsa::test
