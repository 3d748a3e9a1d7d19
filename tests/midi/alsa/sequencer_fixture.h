// What the tests on the real sequencer share: the fixture that runs only inside
// scripts/with-alsa-vm, the service under test, a sequencer client of the test's own (a
// peer: extra ports, a second writer, a subscription remover) and the bounded send.
#pragma once

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "midi/output/output_service.h"
#include "midi/output/pacing.h"
#include "tests/midi/alsa/raw_midi_receiver.h"

namespace zepo::midi::alsa::test {

// snd_virmidi.midi_devs of the VM.
inline constexpr int kVirMidiDevices = 4;
// Far above any transfer here (the firmware message takes ~1.6 s), so only a loss trips it.
inline constexpr std::chrono::milliseconds kArrivalLimit{10000};
inline constexpr UINT kNoDevice = 0xFFFFFFFEu;

// "Virtual Raw MIDI 0-N:VirMIDI 0-N", as the service lists it.
std::string VirMidiName(int device);
// The sequencer address of VirMIDI 0-N's port ("client:port"), found by its client's name.
std::string VirMidiAddress(int device);

class AlsaSequencer : public ::testing::Test {
  protected:
    void SetUp() override;

    std::unique_ptr<OutputService> MakeService(const Pacing& pacing = {});
    // A receiver on VirMIDI 0-N's raw side; fails the test (and is null) when it cannot open.
    std::unique_ptr<RawMidiReceiver> OpenReceiver(int device, std::size_t bufferBytes = 0);
};

std::vector<std::string> DeviceNames(OutputService& service);
// kNoDevice when no device has that name.
UINT DeviceIdOf(OutputService& service, const std::string& name);

// Open, prepare, one long message, the bounded wait, unprepare, close: the first result that
// is not 0 (the header's result when the backend failed the transfer), MIDIERR_NOTREADY when
// the wait ran out.
MMRESULT SendLong(OutputService& service, UINT deviceId, const Bytes& message);

// True once the backend has handed on at least `bytes` of the header's message.
bool WaitForOffset(const MIDIHDR& header, DWORD bytes, std::chrono::milliseconds limit);

// The firmware message of an image with every byte value in it.
Bytes TestFirmwareMessage();

// A sequencer client of the test's own.
class PeerClient {
  public:
    explicit PeerClient(const std::string& name);
    ~PeerClient();
    PeerClient(const PeerClient&) = delete;
    PeerClient& operator=(const PeerClient&) = delete;

    bool Ok() const { return seq_ != nullptr; }
    const std::string& Error() const { return error_; }
    int Client() const;
    // The new port's number, or a negative errno.
    int AddPort(const std::string& name, unsigned capabilities);
    // Subscribes our port `port` (readable) to `address` ("client:port"): another writer.
    int ConnectTo(int port, const std::string& address);
    // Removes the subscription `sender` → `destination` (both "client:port"), as aconnect -d does.
    int Disconnect(const std::string& sender, const std::string& destination);
    // One note on, directly, from `port` to its subscribers.
    int SendNote(int port, std::uint8_t note);
    int RemovePort(int port);
    // "NAME:PORTNAME" of one of our ports, as the service lists it.
    std::string PortDisplay(const std::string& portName) const;
    // "client:port" of one of our ports.
    std::string Address(int port) const;

  private:
    snd_seq_t* seq_ = nullptr;
    std::string error_;
};

// The subscriptions that have `address` as their destination, as "client:port" senders.
std::vector<std::string> WritersOf(const std::string& address);
// Every client's name on the sequencer.
std::vector<std::string> ClientNames();

}  // namespace zepo::midi::alsa::test
