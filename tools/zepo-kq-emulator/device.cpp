/*
 * Plays the receiving device: it turns parsed MIDI events into records, each a line of text with
 * matching JSON fields, and keeps the device's state and running totals. Take is the way in; it
 * gathers stray data bytes into a run and sends everything else through TakeOne, where SysEx goes
 * on to TakeSysEx to be recognized, applied and recorded. A run of stray bytes is reported only
 * when another event, a loss or Flush ends it, so Flush must also be called once the input is
 * over. Records are appended to the caller's vector and never removed here.
 */
#include "tools/zepo-kq-emulator/device.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cctype>

#include "protocol/command_frame.h"
#include "protocol/firmware_message.h"

namespace zepo::emulator {
namespace {

using protocol::BrokenDeviceMessage;
using protocol::CommandMeaning;
using protocol::GroupedNumber;
using protocol::HexByte;

// A run of stray data bytes shows this many of them.
constexpr std::size_t kStrayBytesShown = 16;

// Gives the value of the record's "kind" field, so a change here changes the output that readers
// of the records see.
std::string KindName(CommandMeaning::Kind kind) {
    switch (kind) {
        case CommandMeaning::Kind::Channel:
            return "channel";
        case CommandMeaning::Kind::Function:
            return "function";
        case CommandMeaning::Kind::NotInTable:
            break;
    }
    return "not_in_table";
}

// The "kind" field of a broken message; BrokenWhat words the same kinds for the text.
std::string BrokenKindName(BrokenDeviceMessage::Kind kind) {
    switch (kind) {
        case BrokenDeviceMessage::Kind::Command:
            return "command";
        case BrokenDeviceMessage::Kind::Firmware:
            return "firmware";
        case BrokenDeviceMessage::Kind::Unknown:
            break;
    }
    return "unknown";
}

std::string BrokenWhat(BrokenDeviceMessage::Kind kind) {
    switch (kind) {
        case BrokenDeviceMessage::Kind::Command:
            return "command frame";
        case BrokenDeviceMessage::Kind::Firmware:
            return "firmware message";
        case BrokenDeviceMessage::Kind::Unknown:
            break;
    }
    return "message for the device";
}

// No value means that no status byte cut the message short: the input stopped first.
std::string EndedByText(const std::optional<std::uint8_t>& endedBy) {
    if (!endedBy)
        return "the input ended";
    return "cut off by " + std::string(protocol::StatusName(*endedBy)) + " (" + HexByte(*endedBy) + ")";
}

// Absence becomes JSON null, not 0, so "never set" stays distinct from a parameter of 0.
JsonValue Optional(const std::optional<std::uint8_t>& value) {
    return value ? JsonValue(std::int64_t{*value}) : JsonValue(nullptr);
}

// Where `image` first differs from `expected`, and in how many bytes; none when it does not.
struct Difference {
    // Counted from 0.
    std::size_t first = 0;
    std::size_t count = 0;
};
// `expected` must be at least as long as `image`, because the loop runs over the length of `image`
// and indexes both; bytes of `expected` beyond that are not compared. For image 01 02 03 04
// against 01 FF 03 FF the result is first 1, count 2.
std::optional<Difference> DifferenceFrom(std::span<const std::uint8_t> image,
                                         std::span<const std::uint8_t> expected) {
    std::optional<Difference> difference;
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (image[i] == expected[i])
            continue;
        // Starts at 0 because the increment below counts this first byte as well.
        if (!difference)
            difference = Difference{i, 0};
        ++difference->count;
    }
    return difference;
}

}  // namespace

// Four bytes F0 01 02 F7 with `most` 3 give "F0 01 02 ..."; with `most` 4 or more there are no
// dots. No bytes give an empty text.
std::string HexBytes(std::span<const std::uint8_t> bytes, std::size_t most) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i)
        text += (i == 0 ? "" : " ") + HexByte(bytes[i]);
    if (bytes.size() > most)
        text += " ...";
    return text;
}

// The 32 bytes of the digest become 64 digits, in lower case as sha256sum prints them, so the two
// can be compared as text.
std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    std::string text;
    for (const std::uint8_t byte : digest) {
        std::string hex = HexByte(byte);
        std::transform(hex.begin(), hex.end(), hex.begin(),
                       [](char c) { return static_cast<char>(std::tolower(c)); });
        text += hex;
    }
    return text;
}

// Channel messages carry the channel in the low four bits, counted from 0, and people count from
// 1: status 93 is channel 4. Statuses from F0 up have no channel and use those bits to tell the
// messages apart, so they fall through to a second switch on the whole byte.
std::string DescribeShortMessage(const protocol::ShortMidiMessage& message) {
    const std::uint8_t status = message.Status();
    const std::string name(protocol::StatusName(status));
    const int d1 = message.bytes[1];
    const int d2 = message.bytes[2];
    const std::string channel = ", channel " + std::to_string((status & 0x0F) + 1);
    switch (status & 0xF0) {
        case 0x80:
        case 0x90:
            return name + channel + ", key " + std::to_string(d1) + ", velocity " + std::to_string(d2);
        case 0xA0:
            return name + channel + ", key " + std::to_string(d1) + ", pressure " + std::to_string(d2);
        case 0xB0:
            return name + channel + ", controller " + std::to_string(d1) + ", value " + std::to_string(d2);
        case 0xC0:
            return name + channel + ", program " + std::to_string(d1);
        case 0xD0:
            return name + channel + ", pressure " + std::to_string(d1);
        case 0xE0:
            // Two 7-bit halves, the low one first; the shift binds tighter than the or. Bytes 00
            // 40 give 0 | 64 << 7 = 8192, the centre of the pitch wheel.
            return name + channel + ", value " + std::to_string(d1 | d2 << 7);
        default:
            break;
    }
    switch (status) {
        case 0xF1:
            return name + ", value " + std::to_string(d1);
        case 0xF2:
            // Put together like the pitch value: bytes 10 02 give 16 + 256 = 272.
            return name + ", beat " + std::to_string(d1 | d2 << 7);
        case 0xF3:
            return name + ", song " + std::to_string(d1);
        default:
            return name;
    }
}

// The stray run outlives the call, so a run split over two calls still becomes one record.
void Device::Take(const std::vector<protocol::MidiEvent>& events, std::vector<Record>& records) {
    for (const protocol::MidiEvent& event : events) {
        if (const auto* stray = std::get_if<protocol::StrayDataByte>(&event)) {
            strayRun_.push_back(stray->byte);
            continue;
        }
        // Before the event itself, so that the records keep the order of arrival.
        Flush(records);
        TakeOne(event, records);
    }
}

// A run counts once in the totals, however long it is. Twenty bytes give one record with count 20,
// showing the first 16 and " ...". With no run open this does nothing, so it may be called at any
// time.
void Device::Flush(std::vector<Record>& records) {
    if (strayRun_.empty())
        return;
    ++totals_.other;
    const std::string count = GroupedNumber(strayRun_.size());
    const std::string shown = HexBytes(strayRun_, kStrayBytesShown);
    records.push_back(Record{"stray_data", (strayRun_.size() == 1 ? "a data byte" : count + " data bytes") +
                                               " with no status to belong to, ignored: " + shown}
                          .With("count", static_cast<std::int64_t>(strayRun_.size()))
                          .With("bytes", shown));
    strayRun_.clear();
}

// The open run is closed first: its bytes came before the loss and must not be joined with bytes
// that come after it.
void Device::TakeLoss(const std::string& reason, std::vector<Record>& records) {
    Flush(records);
    ++totals_.lost;
    records.push_back(Record{"input_lost", "input lost: " + reason}.With("reason", reason));
}

// The total grows by the number of late cycles, not by one per record. An open stray run stays
// open, since nothing is known to be missing from it.
void Device::TakeXruns(std::size_t count, std::vector<Record>& records) {
    totals_.xruns += count;
    records.push_back(Record{"xrun", "the server reported " + GroupedNumber(count) +
                                         (count == 1 ? " late cycle (xrun)" : " late cycles (xruns)") +
                                         ": events of such a cycle may have been dropped before they arrived"}
                          .With("count", static_cast<std::int64_t>(count)));
}

// Handles every kind but stray data bytes, which Take keeps back for the run. Whole and broken
// SysEx share one path: a broken one is put back into the bytes as received, so that the
// recognizer can still tell whom it was meant for.
void Device::TakeOne(const protocol::MidiEvent& event, std::vector<Record>& records) {
    if (const auto* whole = std::get_if<protocol::SysExMessage>(&event)) {
        TakeSysEx(whole->bytes, records);
    } else if (const auto* broken = std::get_if<protocol::BrokenSysEx>(&event)) {
        TakeSysEx(protocol::AsReceived(*broken), records);
    } else if (const auto* message = std::get_if<protocol::ShortMidiMessage>(&event)) {
        ++totals_.other;
        // Only the first `size` bytes belong to the message; the array is the same length for
        // shorter ones.
        const std::span<const std::uint8_t> bytes(message->bytes.data(), message->size);
        records.push_back(Record{"midi", DescribeShortMessage(*message)}
                              .With("bytes", HexBytes(bytes))
                              .With("running_status", message->runningStatus));
    } else if (const auto* incomplete = std::get_if<protocol::IncompleteMessage>(&event)) {
        ++totals_.other;
        const std::string bytes = HexBytes(incomplete->bytes);
        // The first byte is read as the status, so an incomplete message must hold at least that
        // one.
        records.push_back(
            Record{"incomplete", "incomplete " + std::string(protocol::StatusName(incomplete->bytes[0])) +
                                     " (" + bytes + "): " + EndedByText(incomplete->endedBy)}
                .With("bytes", bytes)
                .With("ended_by",
                      incomplete->endedBy ? JsonValue(HexByte(*incomplete->endedBy)) : JsonValue(nullptr)));
    } else if (std::holds_alternative<protocol::StrayEndOfExclusive>(event)) {
        ++totals_.other;
        records.push_back(Record{"stray_end_of_exclusive",
                                 "stray End of Exclusive (F7): no System Exclusive message was open"});
    }
}

// Each branch raises its total and adds one record. Only a recognized command changes the device's
// state; firmware, broken messages and messages for other devices leave it as it was.
void Device::TakeSysEx(std::span<const std::uint8_t> message, std::vector<Record>& records) {
    const protocol::ReceivedSysEx received = protocol::RecognizeSysEx(message);
    if (const auto* command = std::get_if<protocol::ReceivedCommand>(&received)) {
        ++totals_.commands;
        // Comes before the record is made, so the state shown in the record already includes this
        // command.
        Apply(command->meaning);
        records.push_back(CommandRecord(command->meaning));
    } else if (const auto* firmware = std::get_if<protocol::ReceivedFirmware>(&received)) {
        ++totals_.images;
        records.push_back(FirmwareRecord(firmware->firmware));
    } else if (const auto* broken = std::get_if<protocol::BrokenDeviceMessage>(&received)) {
        ++totals_.broken;
        // Counted in addition to `broken`, so brokenFirmware is a part of that total and the two
        // must not be added up.
        if (broken->kind == BrokenDeviceMessage::Kind::Firmware)
            ++totals_.brokenFirmware;
        records.push_back(BrokenRecord(*broken));
    } else if (const auto* other = std::get_if<protocol::OtherSysEx>(&received)) {
        ++totals_.other;
        records.push_back(Record{"other_sysex", std::string(other->whole ? "" : "broken ") +
                                                    "System Exclusive message for another device, " +
                                                    GroupedNumber(other->size) + " bytes: ignored"}
                              .With("size", static_cast<std::int64_t>(other->size))
                              .With("whole", other->whole));
    }
}

// The channel is taken by kind, and the parameter is kept as it came: channel 10 arrives as 0A and
// is stored as 10. RF and mode go by parameter alone. A parameter that matches nothing here leaves
// the state untouched.
void Device::Apply(const CommandMeaning& meaning) {
    if (meaning.kind == CommandMeaning::Kind::Channel)
        state_.channel = meaning.parameter;
    if (meaning.parameter == protocol::kRfOn.parameter)
        state_.rfOn = true;
    if (meaning.parameter == protocol::kRfOff.parameter)
        state_.rfOn = false;
    if (meaning.parameter == protocol::kAutoSearch.parameter ||
        meaning.parameter == protocol::kAutoChange.parameter)
        state_.lastMode = meaning.name;
}

// Adds the state to both the text and the fields. What no command has set yet reads "unknown" or
// "none" in the text and null in the fields, as in "RF on, channel 10, last mode none".
Record& Device::WithState(Record& record) const {
    // Two questions in one: `!state_.rfOn` asks whether RF was ever set, and only then does the
    // dereference read on or off.
    const std::string rf = !state_.rfOn ? "unknown" : *state_.rfOn ? "on" : "off";
    const std::string channel = state_.channel ? std::to_string(*state_.channel) : "unknown";
    const std::string mode = state_.lastMode.empty() ? "none" : state_.lastMode;
    record.text += "  [device: RF " + rf + ", channel " + channel + ", last mode " + mode + "]";
    return record.With("rf", state_.rfOn ? JsonValue(rf) : JsonValue(nullptr))
        .With("channel", Optional(state_.channel))
        .With("mode", state_.lastMode.empty() ? JsonValue(nullptr) : JsonValue(state_.lastMode));
}

// A parameter outside the table is still recorded as a command, with a remark in the text and
// "not_in_table" as its kind.
Record Device::CommandRecord(const CommandMeaning& meaning) {
    Record record{"command", meaning.kind == CommandMeaning::Kind::NotInTable
                                 ? meaning.name + " (no command of the table sends it)"
                                 : meaning.name};
    record.With("name", meaning.name)
        .With("kind", KindName(meaning.kind))
        .With("parameter", std::int64_t{meaning.parameter});
    return WithState(record);
}

// The checksum is not worked out here: "checksum ok" rests on the recognizer having handed over a
// decoded image. The fields "expected" and "first_difference" appear only when there is an image
// to compare with, and "saved" only when saving is set up, so readers must allow for their
// absence.
Record Device::FirmwareRecord(const protocol::DecodedFirmware& firmware) {
    const std::string sha = Sha256Hex(firmware.image);
    Record record{"firmware", "firmware image received: " + GroupedNumber(firmware.image.size()) +
                                  " bytes, checksum ok, SHA-256 " + sha};
    record.With("size", static_cast<std::int64_t>(firmware.image.size()))
        .With("checksum", std::int64_t{firmware.checksum})
        .With("sha256", sha);
    if (options_.expectedImage) {
        const auto difference = DifferenceFrom(firmware.image, *options_.expectedImage);
        if (difference) {
            // The image also stays counted in `images`; a mismatch does not make the message a
            // broken one.
            ++totals_.mismatches;
            record.text += "; differs from the expected image in " + GroupedNumber(difference->count) +
                           " bytes, the first at byte " + GroupedNumber(difference->first);
        } else {
            record.text += "; matches the expected image";
        }
        record.With("expected", difference ? "differs" : "matches")
            .With("first_difference",
                  difference ? JsonValue(static_cast<std::int64_t>(difference->first)) : JsonValue(nullptr));
    }
    // Runs whether or not the image matched, so a differing image is saved too. The callback
    // answers with the reason for a failure, or an empty text on success.
    if (options_.saveImage) {
        const std::string failed = options_.saveImage(firmware.image);
        if (failed.empty()) {
            record.text += "; saved to " + options_.savePath;
        } else {
            ++totals_.saveFailures;
            record.text += "; NOT saved: " + failed;
        }
        record.With("saved", failed.empty());
    }
    return record;
}

// Offset and reason come from the recognizer unchanged. The number is grouped for reading in the
// text and a plain integer in the field.
Record Device::BrokenRecord(const BrokenDeviceMessage& broken) {
    return Record{"broken", "broken " + BrokenWhat(broken.kind) + " at offset " +
                                GroupedNumber(broken.error.offset) + ": " + broken.error.reason}
        .With("kind", BrokenKindName(broken.kind))
        .With("offset", static_cast<std::int64_t>(broken.error.offset))
        .With("reason", broken.error.reason);
}

}  // namespace zepo::emulator
