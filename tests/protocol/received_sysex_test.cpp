// What the device makes of whole streams: the parser and the recognition together, on streams
// made by hand the way senders and their accidents produce them.
#include "protocol/received_sysex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "protocol/command_frame.h"
#include "protocol/firmware_message.h"

namespace zepo::protocol {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using Kind = BrokenDeviceMessage::Kind;

const Bytes kRfOn{0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x6F, 0xF7};

Bytes TestImage() {
    std::mt19937 generator(16);
    Bytes image(kFirmwareImageSize);
    for (std::uint8_t& byte : image)
        byte = static_cast<std::uint8_t>(generator());
    return image;
}

Bytes FirmwareMessageOf(const Bytes& image) {
    return std::get<FirmwareMessage>(BuildFirmwareMessage(image));
}

// Every System Exclusive message of the stream as the device makes it out, whole or broken;
// and the count of everything else.
struct Received {
    std::vector<ReceivedSysEx> sysEx;
    std::size_t others = 0;
    std::size_t strayDataBytes = 0;
};

Received Receive(const std::vector<Bytes>& events) {
    MidiStreamParser parser;
    std::vector<MidiEvent> parsed;
    for (const Bytes& event : events)
        parser.Feed(event, parsed);
    parser.Finish(parsed);
    Received received;
    for (const MidiEvent& event : parsed) {
        if (const auto* whole = std::get_if<SysExMessage>(&event)) {
            received.sysEx.push_back(RecognizeSysEx(whole->bytes));
        } else if (const auto* broken = std::get_if<BrokenSysEx>(&event)) {
            received.sysEx.push_back(RecognizeSysEx(AsReceived(*broken)));
        } else if (std::holds_alternative<StrayDataByte>(event)) {
            ++received.strayDataBytes;
        } else {
            ++received.others;
        }
    }
    return received;
}

// `message` as a sender cuts it: events of `chunk` bytes.
std::vector<Bytes> Chunks(const Bytes& message, std::size_t chunk) {
    std::vector<Bytes> events;
    for (std::size_t at = 0; at < message.size(); at += chunk) {
        const auto end = message.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, message.size()));
        events.emplace_back(message.begin() + static_cast<std::ptrdiff_t>(at), end);
    }
    return events;
}

std::string NameOf(const ReceivedSysEx& received) {
    if (const auto* command = std::get_if<ReceivedCommand>(&received))
        return command->meaning.name;
    return "not a command";
}

const BrokenDeviceMessage& AsBroken(const ReceivedSysEx& received) {
    static const BrokenDeviceMessage kNone{Kind::Unknown, {999999, "not broken"}};
    const auto* broken = std::get_if<BrokenDeviceMessage>(&received);
    return broken != nullptr ? *broken : kNone;
}

TEST(ReceivedStream, AFrameSplitAcrossEventsWithRealTimeBytesInsideIsOneCommand) {
    const Received received =
        Receive({{0xF0, 0x00, 0x20}, {0xF8}, {0x63, 0x00, 0x07, 0x02, 0xFE}, {0x02, 0x10}, {0x6F, 0xF7}});
    ASSERT_EQ(received.sysEx.size(), 1u);
    EXPECT_EQ(NameOf(received.sysEx[0]), "RF ON");
    EXPECT_EQ(received.others, 2u) << "the timing clock and the active sensing";
}

TEST(ReceivedStream, TheFirmwareInChunksWithRealTimeBytesBetweenIsTheImage) {
    const Bytes image = TestImage();
    std::vector<Bytes> events;
    for (const Bytes& chunk : Chunks(FirmwareMessageOf(image), 256)) {
        events.push_back(chunk);
        events.push_back({0xF8});
    }
    const Received received = Receive(events);
    ASSERT_EQ(received.sysEx.size(), 1u);
    const auto* firmware = std::get_if<ReceivedFirmware>(&received.sysEx[0]);
    ASSERT_NE(firmware, nullptr) << AsBroken(received.sysEx[0]).error.reason;
    EXPECT_EQ(firmware->firmware.image, image);
}

TEST(ReceivedStream, ACommandFromASecondWriterBreaksTheFirmwareWhereItCutIn) {
    const std::vector<Bytes> chunks = Chunks(FirmwareMessageOf(TestImage()), 256);
    std::vector<Bytes> events(chunks.begin(), chunks.begin() + 10);
    events.push_back(kRfOn);
    events.insert(events.end(), chunks.begin() + 10, chunks.end());
    const Received received = Receive(events);
    ASSERT_EQ(received.sysEx.size(), 2u);
    EXPECT_EQ(AsBroken(received.sysEx[0]).kind, Kind::Firmware);
    EXPECT_EQ(AsBroken(received.sysEx[0]).error.offset, 2560u);
    EXPECT_THAT(AsBroken(received.sysEx[0]).error.reason,
                HasSubstr("System Exclusive start (F0) inside the message"));
    EXPECT_EQ(NameOf(received.sysEx[1]), "RF ON") << "the frame that cut in is whole";
    EXPECT_EQ(received.strayDataBytes, 25419u - 2560 - 1) << "the rest of the firmware belongs to nothing";
    EXPECT_EQ(received.others, 1u) << "its F7 is a stray one";
}

TEST(ReceivedStream, ANoteInsideTheFirmwareBreaksIt) {
    const Bytes message = FirmwareMessageOf(TestImage());
    Bytes stream(message.begin(), message.begin() + 1000);
    stream.insert(stream.end(), {0x90, 0x3C, 0x60});
    const Received received = Receive({stream});
    ASSERT_EQ(received.sysEx.size(), 1u);
    EXPECT_EQ(AsBroken(received.sysEx[0]).kind, Kind::Firmware);
    EXPECT_EQ(AsBroken(received.sysEx[0]).error.offset, 1000u);
    EXPECT_THAT(AsBroken(received.sysEx[0]).error.reason, HasSubstr("note on (90)"));
    EXPECT_EQ(received.others, 1u) << "the note";
}

TEST(ReceivedStream, AFirmwareMessageCutOffByTheEndOfTheStreamSaysWhereItStopped) {
    const Bytes message = FirmwareMessageOf(TestImage());
    const Received received = Receive({Bytes(message.begin(), message.begin() + 7000)});
    ASSERT_EQ(received.sysEx.size(), 1u);
    EXPECT_EQ(AsBroken(received.sysEx[0]).kind, Kind::Firmware);
    EXPECT_EQ(AsBroken(received.sysEx[0]).error.offset, 7000u);
    EXPECT_THAT(AsBroken(received.sysEx[0]).error.reason, HasSubstr("ends after 7,000 bytes"));
}

TEST(RecognizeSysEx, TellsTheDevicesMessagesFromOthers) {
    struct Case {
        const char* what;
        Bytes message;
        std::optional<Kind> brokenKind;  // none: not broken
        std::size_t offset;
    };
    const Case cases[] = {
        {"cut off before its type", {0xF0, 0x00, 0x20, 0x90}, Kind::Unknown, 3},
        {"ended before its type", {0xF0, 0x00, 0x20, 0x63, 0x00, 0xF7}, Kind::Unknown, 5},
        {"a type the device does not take",
         {0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x05, 0xF7},
         Kind::Unknown,
         7},
        {"a wrong fixed byte before the type",
         {0xF0, 0x00, 0x20, 0x63, 0x00, 0x08, 0x02, 0x05, 0xF7},
         Kind::Unknown,
         5},
        {"a frame with a wrong fixed byte",
         {0xF0, 0x00, 0x20, 0x63, 0x01, 0x07, 0x02, 0x02, 0x10, 0x6F, 0xF7},
         Kind::Command,
         4},
        {"a firmware message's start, then the end",
         {0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x01, 0x04, 0xF7},
         Kind::Firmware,
         9},
    };
    for (const Case& c : cases) {
        const ReceivedSysEx received = RecognizeSysEx(c.message);
        const auto* broken = std::get_if<BrokenDeviceMessage>(&received);
        ASSERT_NE(broken, nullptr) << c.what;
        EXPECT_EQ(broken->kind, *c.brokenKind) << c.what;
        EXPECT_EQ(broken->error.offset, c.offset) << c.what << ": " << broken->error.reason;
    }

    const std::pair<Bytes, bool> others[] = {
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, true},  // another maker
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, true},  // universal identity request
        {{0xF0, 0x00, 0x21, 0x09, 0x01}, false},       // another maker's, cut off
    };
    for (const auto& [message, whole] : others) {
        const ReceivedSysEx received = RecognizeSysEx(message);
        const auto* other = std::get_if<OtherSysEx>(&received);
        ASSERT_NE(other, nullptr) << message.size() << " bytes";
        EXPECT_EQ(other->size, message.size());
        EXPECT_EQ(other->whole, whole);
    }
}

}  // namespace
}  // namespace zepo::protocol
