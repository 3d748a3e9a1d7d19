/*
 * Checks the command frame decoder against frames from the encoder, both intact and damaged.
 * FrameOf builds a good frame, and Expected gives the meaning it must decode to without consulting
 * the command table. The damage tests copy a good frame, change one byte or the length, and
 * require a DecodeError whose offset is the place where the frame first goes wrong.
 */
#include "protocol/command_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "protocol/command_frame.h"

namespace zepo::protocol {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using Kind = CommandMeaning::Kind;

Bytes FrameOf(std::uint8_t parameter) {
    const CommandFrame frame = BuildCommandFrame(parameter);
    return {frame.begin(), frame.end()};
}

// What the device makes of each parameter byte, written out here.
CommandMeaning Expected(std::uint8_t parameter) {
    // 7F counts as a known function although its name is only "command 7F". A byte above 40 that
    // is missing from this map, such as 41, gets NotInTable and an "unknown command" name instead.
    static const std::map<std::uint8_t, std::string> kFunctions{{0x50, "Auto Search"},
                                                                {0x5F, "Auto Change"},
                                                                {0x60, "RF OFF"},
                                                                {0x6F, "RF ON"},
                                                                {0x7F, "command 7F"}};
    if (parameter <= 0x40)
        return {Kind::Channel, parameter, "Set Channel " + std::to_string(parameter)};
    if (const auto it = kFunctions.find(parameter); it != kFunctions.end())
        return {Kind::Function, parameter, it->second};
    return {Kind::NotInTable, parameter, "unknown command " + HexByte(parameter)};
}

TEST(DecodeCommandFrame, ReadsEveryParameterByte) {
    // The parameter is a MIDI data byte, so 7F is the highest value. From 80 up a byte is a status
    // byte, like the 90 that the mutation test puts in this place.
    for (int parameter = 0; parameter <= 0x7F; ++parameter) {
        const auto p = static_cast<std::uint8_t>(parameter);
        auto decoded = DecodeCommandFrame(FrameOf(p));
        // The streamed std::get runs only when the assertion fails, so it cannot throw for a frame
        // that did decode.
        ASSERT_TRUE(std::holds_alternative<CommandMeaning>(decoded)) << std::get<DecodeError>(decoded).reason;
        EXPECT_EQ(std::get<CommandMeaning>(decoded), Expected(p)) << "parameter " << parameter;
    }
}

TEST(DecodeCommandFrame, KnowsEveryCommandOfTheTable) {
    for (const CommandRow& row : CommandTable()) {
        const CommandMeaning meaning = std::get<CommandMeaning>(DecodeCommandFrame(FrameOf(row.parameter)));
        EXPECT_NE(meaning.kind, Kind::NotInTable) << "command " << row.commandId;
        EXPECT_EQ(meaning, Expected(row.parameter)) << "command " << row.commandId;
    }
    EXPECT_EQ(MeaningOf(kSetChannelDefaultParameter).name, "Set Channel 22");
}

TEST(DecodeCommandFrame, CatchesAChangeOfEachByteWhereItIs) {
    const Bytes good = FrameOf(0x6F);
    struct Mutation {
        std::size_t offset;
        std::uint8_t value;
        const char* reasonPart;
    };
    // Offsets 0 to 10 all appear. Another value below 80 at offset 9 would just be a different
    // parameter in a well-formed frame, so that offset gets status bytes instead.
    const Mutation mutations[] = {
        {0, 0xF1, "F1 where System Exclusive start (F0) belongs"},
        {1, 0x41, "manufacturer byte 1 is 41; a command frame has 00 there"},
        {2, 0x21, "manufacturer byte 2"},
        {3, 0x64, "manufacturer byte 3"},
        {4, 0x01, "header byte 4 is 01"},
        {5, 0x08, "header byte 5"},
        {6, 0x01, "header byte 6"},
        {7, 0x01, "header byte 7 is 01; a command frame has 02 there"},
        {8, 0x04, "header byte 8 is 04"},
        {9, 0x90, "note on (90) inside the message"},
        {9, 0xF7, "End of Exclusive (F7) after 9 bytes; a command frame has 11 bytes"},
        {10, 0x00, "00 where End of Exclusive (F7) belongs: the message is longer than 11 bytes"},
        {10, 0xF0, "System Exclusive start (F0) inside the message: another message cut in"},
    };
    for (const Mutation& m : mutations) {
        Bytes frame = good;
        frame[m.offset] = m.value;
        auto decoded = DecodeCommandFrame(frame);
        ASSERT_TRUE(std::holds_alternative<DecodeError>(decoded)) << "offset " << m.offset;
        EXPECT_EQ(std::get<DecodeError>(decoded).offset, m.offset) << std::get<DecodeError>(decoded).reason;
        EXPECT_THAT(std::get<DecodeError>(decoded).reason, HasSubstr(m.reasonPart));
    }
}

TEST(DecodeCommandFrame, CatchesAFrameOfTheWrongLength) {
    const Bytes good = FrameOf(0x60);
    Bytes longer = good;
    longer.insert(longer.begin() + 10, 0x00);  // a second parameter byte
    Bytes shorter = good;
    shorter.erase(shorter.begin() + 9);  // no parameter at all
    Bytes after = good;
    after.push_back(0x01);
    Bytes unterminated(good.begin(), good.end() - 1);
    // The longer frame has 00 at offset 10, where F7 belongs; the shorter one has F7 already at 9;
    // the third has its extra byte at 11, just past F7. The unterminated frame has 10 bytes, so
    // its error offset equals its length: the first byte that is absent.
    const std::pair<Bytes, std::size_t> cases[] = {
        {longer, 10}, {shorter, 9}, {after, 11}, {unterminated, 10}};
    for (const auto& [frame, offset] : cases) {
        auto decoded = DecodeCommandFrame(frame);
        ASSERT_TRUE(std::holds_alternative<DecodeError>(decoded)) << frame.size() << " bytes";
        EXPECT_EQ(std::get<DecodeError>(decoded).offset, offset) << std::get<DecodeError>(decoded).reason;
    }
}

}  // namespace
}  // namespace zepo::protocol
