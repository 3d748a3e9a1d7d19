#include "protocol/midi_stream.h"

namespace zepo::protocol {

std::size_t DataByteCount(std::uint8_t status) {
    switch (status & 0xF0) {
        case 0x80:  // note off
        case 0x90:  // note on
        case 0xA0:  // key pressure
        case 0xB0:  // control change
        case 0xE0:  // pitch bend
            return 2;
        case 0xC0:  // program change
        case 0xD0:  // channel pressure
            return 1;
        default:
            break;
    }
    switch (status) {
        case 0xF1:  // time code quarter frame
        case 0xF3:  // song select
            return 1;
        case 0xF2:  // song position
            return 2;
        default:
            return 0;
    }
}

std::string_view StatusName(std::uint8_t status) {
    static constexpr std::array<std::string_view, 7> kChannelMessages{
        "note off",       "note on",          "key pressure", "control change",
        "program change", "channel pressure", "pitch bend"};
    static constexpr std::array<std::string_view, 16> kSystemMessages{"System Exclusive start",
                                                                      "time code quarter frame",
                                                                      "song position",
                                                                      "song select",
                                                                      "undefined F4",
                                                                      "undefined F5",
                                                                      "tune request",
                                                                      "End of Exclusive",
                                                                      "timing clock",
                                                                      "undefined F9",
                                                                      "start",
                                                                      "continue",
                                                                      "stop",
                                                                      "undefined FD",
                                                                      "active sensing",
                                                                      "system reset"};
    if (!IsStatusByte(status))
        return "data byte";
    if (status < 0xF0)
        return kChannelMessages[(status >> 4) - 8];
    return kSystemMessages[status & 0x0F];
}

void MidiStreamParser::Feed(std::span<const std::uint8_t> bytes, std::vector<MidiEvent>& events) {
    for (const std::uint8_t byte : bytes)
        Take(byte, events);
}

void MidiStreamParser::Finish(std::vector<MidiEvent>& events) {
    Interrupt(std::nullopt, events);
    runningStatus_ = 0;
}

void MidiStreamParser::Take(std::uint8_t byte, std::vector<MidiEvent>& events) {
    if (IsRealTimeByte(byte)) {
        events.emplace_back(std::in_place_type<ShortMidiMessage>, ShortMidiMessage{{byte, 0, 0}, 1, false});
    } else if (IsStatusByte(byte)) {
        TakeStatus(byte, events);
    } else {
        TakeData(byte, events);
    }
}

void MidiStreamParser::TakeStatus(std::uint8_t status, std::vector<MidiEvent>& events) {
    if (status == kEndOfExclusive && inSysEx_) {
        sysEx_.push_back(status);
        events.emplace_back(SysExMessage{std::move(sysEx_)});
        sysEx_.clear();
        inSysEx_ = false;
        return;
    }
    Interrupt(status, events);
    // Every system message clears running status; only channel messages set it.
    runningStatus_ = status < 0xF0 ? status : 0;
    if (status == kSysExStart) {
        inSysEx_ = true;
        sysEx_.assign(1, status);
    } else if (status == kEndOfExclusive) {
        events.emplace_back(StrayEndOfExclusive{});
    } else {
        StartMessage(status, false, events);
    }
}

void MidiStreamParser::TakeData(std::uint8_t data, std::vector<MidiEvent>& events) {
    if (inSysEx_) {
        sysEx_.push_back(data);
        return;
    }
    if (pending_.size == 0) {
        if (runningStatus_ == 0) {
            events.emplace_back(StrayDataByte{data});
            return;
        }
        StartMessage(runningStatus_, true, events);
    }
    pending_.bytes[pending_.size++] = data;
    CompleteIfWhole(events);
}

void MidiStreamParser::Interrupt(std::optional<std::uint8_t> by, std::vector<MidiEvent>& events) {
    if (inSysEx_) {
        events.emplace_back(BrokenSysEx{std::move(sysEx_), by});
        sysEx_.clear();
        inSysEx_ = false;
    }
    if (pending_.size != 0) {
        events.emplace_back(IncompleteMessage{
            std::vector<std::uint8_t>(pending_.bytes.begin(), pending_.bytes.begin() + pending_.size), by});
        pending_ = ShortMidiMessage{};
    }
}

void MidiStreamParser::StartMessage(std::uint8_t status, bool running, std::vector<MidiEvent>& events) {
    pending_ = ShortMidiMessage{{status, 0, 0}, 1, running};
    pendingNeeds_ = DataByteCount(status);
    CompleteIfWhole(events);
}

void MidiStreamParser::CompleteIfWhole(std::vector<MidiEvent>& events) {
    if (pending_.size != 1 + pendingNeeds_)
        return;
    events.emplace_back(std::in_place_type<ShortMidiMessage>, pending_);
    pending_ = ShortMidiMessage{};
}

std::vector<MidiEvent> ParseMidiStream(std::span<const std::uint8_t> bytes) {
    MidiStreamParser parser;
    std::vector<MidiEvent> events;
    parser.Feed(bytes, events);
    parser.Finish(events);
    return events;
}

}  // namespace zepo::protocol
