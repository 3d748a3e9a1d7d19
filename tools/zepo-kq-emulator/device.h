// The device's side of the wire: what the ZEPO KQ makes of every MIDI event it receives, the
// state its commands leave it in, and one record for each thing received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/midi_stream.h"
#include "protocol/received_sysex.h"
#include "tools/zepo-kq-emulator/record.h"

namespace zepo::emulator {

// What the commands received so far have set; nothing is known before the first.
struct DeviceState {
    std::optional<bool> rfOn;
    std::optional<std::uint8_t> channel;
    std::string lastMode;  // "Auto Search" or "Auto Change"; empty before either
};

struct Totals {
    std::size_t commands = 0;        // whole command frames, known or not
    std::size_t images = 0;          // firmware messages that decoded
    std::size_t broken = 0;          // messages for the device that failed a check
    std::size_t other = 0;           // everything else received
    std::size_t lost = 0;            // times the input lost data before it reached us
    std::size_t xruns = 0;           // late cycles the server reported
    std::size_t mismatches = 0;      // images unlike the expected one
    std::size_t brokenFirmware = 0;  // of `broken`, firmware messages
    std::size_t saveFailures = 0;
};

struct DeviceOptions {
    // The image that should arrive; none: anything may.
    std::optional<std::vector<std::uint8_t>> expectedImage;
    // Keeps a decoded image (writes --save-image); returns "" or why it could not.
    std::function<std::string(std::span<const std::uint8_t> image)> saveImage;
    std::string savePath;  // named in the record when saveImage is set
};

class Device {
  public:
    explicit Device(DeviceOptions options) : options_(std::move(options)) {}

    // Records what each event means, in order. Data bytes that belong to nothing are held
    // back and reported as one run, when something else arrives or at Flush.
    void Take(const std::vector<protocol::MidiEvent>& events, std::vector<Record>& records);
    // Reports a run of data bytes held back.
    void Flush(std::vector<Record>& records);
    // The input lost data before it reached the device (`reason` says how).
    void TakeLoss(const std::string& reason, std::vector<Record>& records);
    // The server reported `count` late cycles, whose events may have been dropped on the way.
    void TakeXruns(std::size_t count, std::vector<Record>& records);

    const DeviceState& State() const { return state_; }
    const Totals& Counted() const { return totals_; }

  private:
    void TakeOne(const protocol::MidiEvent& event, std::vector<Record>& records);
    void TakeSysEx(std::span<const std::uint8_t> message, std::vector<Record>& records);
    Record CommandRecord(const protocol::CommandMeaning& meaning);
    Record FirmwareRecord(const protocol::DecodedFirmware& firmware);
    Record BrokenRecord(const protocol::BrokenDeviceMessage& broken);
    void Apply(const protocol::CommandMeaning& meaning);
    Record& WithState(Record& record) const;

    DeviceOptions options_;
    DeviceState state_;
    Totals totals_;
    std::vector<std::uint8_t> strayRun_;
};

// "note on, channel 1, key 60, velocity 96": a whole short message in words.
std::string DescribeShortMessage(const protocol::ShortMidiMessage& message);

// "F0 00 20": bytes in hex, separated by spaces; at most `most` of them, then "...".
std::string HexBytes(std::span<const std::uint8_t> bytes, std::size_t most = SIZE_MAX);

// The image's SHA-256 in lower-case hex.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace zepo::emulator
