#include "midi/output/short_message.h"

#include <gtest/gtest.h>

#include <vector>

namespace zepo::midi {
namespace {

std::vector<std::uint8_t> Wire(DWORD message) {
    const ShortMessageBytes encoded = EncodeShortMessage(message);
    return {encoded.bytes.begin(), encoded.bytes.begin() + static_cast<std::ptrdiff_t>(encoded.size)};
}

TEST(EncodeShortMessage, SendsTheBytesTheStatusCallsFor) {
    struct Case {
        DWORD message;
        std::vector<std::uint8_t> wire;
    };
    const Case cases[] = {
        {0x00603C90, {0x90, 0x3C, 0x60}},  // note on
        {0x00000580, {0x80, 0x05, 0x00}},  // note off with velocity 0 still has three bytes
        {0x00007FB0, {0xB0, 0x7F, 0x00}},
        {0x00FF05C0, {0xC0, 0x05}},  // program change: data 2 is not sent, whatever it holds
        {0x000040D0, {0xD0, 0x40}},
        {0x007F7FE0, {0xE0, 0x7F, 0x7F}},
        {0x000010F1, {0xF1, 0x10}},
        {0x00017FF2, {0xF2, 0x7F, 0x01}},
        {0x000003F3, {0xF3, 0x03}},
        {0x000000F6, {0xF6}},
        {0x00AABBF8, {0xF8}},  // real-time: one byte, the rest is not looked at
        {0x000000FF, {0xFF}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Wire(c.message), c.wire) << std::hex << c.message;
    }
}

TEST(EncodeShortMessage, RefusesWhatIsNotAWellFormedMessage) {
    const DWORD refused[] = {
        0x00000001,  // no status byte (the test panel's Press Key right after start)
        0x00000000,  // status 0
        0x00603C7F,  // highest data byte, still no status
        0x000000F0,  // System Exclusive start goes as a long message
        0x000000F7, 0x000000F4, 0x000000F5, 0x000000F9, 0x000000FD,  // undefined
        0x0001FF90,  // data 1 with bit 7 set would be read as a status byte
        0x00800190,  // data 2 likewise
        0x000080C0,  // the one data byte of a program change
    };
    for (DWORD message : refused) {
        EXPECT_EQ(EncodeShortMessage(message).size, 0u) << std::hex << message;
    }
}

}  // namespace
}  // namespace zepo::midi
