// What the JACK tests share: a server to talk to, services and receivers on it.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "midi/jack/jack_service.h"
#include "midi/message_boxes.h"
#include "tests/support/jack_test_support.h"

namespace zepo::midi::jack {

// Records each box instead of showing it. Both overrides append to the one list, so boxes keeps
// the order of the calls across the two kinds.
class RecordingBoxes final : public MessageBoxes {
public:
    struct Box {
        std::string caption;
        std::string text;
        unsigned type;
        bool owned;
    };
    void ShowOwnerless(std::string_view caption, std::string_view text, unsigned type) override {
        boxes.push_back({std::string(caption), std::string(text), type, false});
    }
    void ShowOwned(std::string_view text, unsigned type) override {
        // This call carries no caption, so the entry gets an empty one; owned is what tells the
        // two kinds apart.
        boxes.push_back({"", std::string(text), type, true});
    }
    std::vector<Box> boxes;
};

// Cannot clash with an id from DeviceIdOf, whose loop only returns ids below the device count.
inline constexpr UINT kNoDevice = UINT_MAX;

// The id the service gives the port named `portName`, after a fresh enumeration.
inline UINT DeviceIdOf(OutputService& service, const std::string& portName) {
    const UINT count = service.GetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        MIDIOUTCAPSA caps;
        // An id whose caps cannot be read is passed over. The whole name must match, and the
        // lowest id wins when two ports share it.
        if (service.GetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR && portName == caps.szPname) return id;
    }
    return kNoDevice;
}

// F0, data bytes below 0x80 in a pattern that shows any reordering, F7.
inline std::vector<std::uint8_t> FirmwareLikeMessage(std::size_t length = 25419) {
    // length must be at least 1, since front() and back() need an element.
    std::vector<std::uint8_t> bytes(length);
    // 31 * i alone would repeat every 128 bytes; i / 127 shifts each round. Byte 1 is 31, but byte
    // 129 is (3999 + 1) % 128 = 32, so swapped chunks show.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + i / 127) % 0x80);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

inline const std::vector<std::uint8_t> kRfOnFrame{0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x6F, 0xF7};

// Sets two fields by name and leaves the rest of Pacing at its defaults.
inline Pacing PacingOf(std::size_t chunk, std::uint32_t rate) {
    Pacing pacing;
    pacing.chunkBytes = chunk;
    pacing.bytesPerSecond = rate;
    return pacing;
}

// The runner's server when there is one, else a private server for this test.
class JackServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        serverName_ = test::SharedTestServerName();
        if (!serverName_.empty()) return;
        std::string error;
        privateServer_ = test::PrivateJackServer::Start(error);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // server name.
        ASSERT_NE(privateServer_, nullptr) << error;
        serverName_ = privateServer_->Name();
    }

    std::unique_ptr<OutputService> MakeService(const Pacing& pacing = {}) {
        JackOptions options;
        options.serverName = serverName_;
        options.clientName = test::UniqueName("zepo-sender");
        options.pacing = pacing;
        std::string reason;
        std::unique_ptr<OutputService> service = CreateWithOptions(reason, options);
        // ASSERT_NE cannot be used in a function that returns a value, so a failure is recorded
        // and the caller still gets null.
        EXPECT_NE(service, nullptr) << reason;
        return service;
    }

    std::unique_ptr<test::JackReceiver> MakeReceiver(const std::string& port = "in") {
        std::string error;
        auto receiver = test::JackReceiver::Open(serverName_, test::UniqueName("zepo-receiver"), error, port);
        EXPECT_NE(receiver, nullptr) << error;
        return receiver;
    }

    std::string serverName_;
    // Stays null when the shared server is used. The fixture outlives the test body's locals, so
    // services and receivers held there go before this server.
    std::unique_ptr<test::PrivateJackServer> privateServer_;
};

}  // namespace zepo::midi::jack
