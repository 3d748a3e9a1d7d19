// What the JACK tests share: a server to talk to, services and receivers on it.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "midi/jack/service.h"
#include "midi/message_boxes.h"
#include "midi/send.h"
#include "tests/support/jack_test_support.h"

namespace zepo::midi::jack {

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
        boxes.push_back({"", std::string(text), type, true});
    }
    std::vector<Box> boxes;
};

inline constexpr UINT kNoDevice = UINT_MAX;

// The id the service gives the port named `portName`, after a fresh enumeration.
inline UINT DeviceIdOf(OutputService& service, const std::string& portName) {
    const UINT count = service.GetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        MIDIOUTCAPSA caps;
        if (service.GetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR && portName == caps.szPname)
            return id;
    }
    return kNoDevice;
}

// F0, data bytes below 0x80 in a pattern that shows any reordering, F7.
inline std::vector<std::uint8_t> FirmwareLikeMessage(std::size_t length = 25419) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 31 + i / 127) % 0x80);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

inline const std::vector<std::uint8_t> kRfOnFrame{0xF0, 0x00, 0x20, 0x63, 0x00, 0x07,
                                                  0x02, 0x02, 0x10, 0x6F, 0xF7};

// What sending a long message came to, after any tries repeated for xruns.
struct Delivery {
    SendOutcome outcome;
    std::string lastError;                   // the service's text after the last try
    std::vector<RecordingBoxes::Box> boxes;  // what the last try showed
    int xrunFailures = 0;                    // tries failed for an xrun, and repeated
};

inline constexpr int kTriesWithXruns = 5;

// A try the backend failed and said why: an xrun overlapped it, data may be lost.
inline bool FailedForXrun(const SendOutcome& outcome, const OutputService& service) {
    return outcome.status == SendStatus::Failed && outcome.code == MMSYSERR_ERROR &&
           service.LastErrorText() == kXrunErrorText;
}

// Runs `send` (a long message or a command frame). The test server is not real-time and the
// machine may be loaded: a client can miss its cycle and the server then drops events. A
// try the backend honestly failed for that is repeated (up to kTriesWithXruns in all);
// every other outcome, success above all, is returned for the caller to check against what
// arrived. `beforeTry` runs before each try (to mark where a receiver stands).
inline Delivery RepeatAfterXruns(OutputService& service,
                                 const std::function<SendOutcome(MessageBoxes&)>& send,
                                 const std::function<void()>& beforeTry = {}) {
    Delivery delivery;
    for (int tries = 1;; ++tries) {
        if (beforeTry)
            beforeTry();
        RecordingBoxes boxes;
        delivery.outcome = send(boxes);
        delivery.lastError = service.LastErrorText();
        delivery.boxes = boxes.boxes;
        if (!FailedForXrun(delivery.outcome, service) || tries == kTriesWithXruns)
            break;
        ++delivery.xrunFailures;
    }
    if (delivery.xrunFailures > 0) {
        ::testing::Test::RecordProperty("tries_failed_for_xruns", delivery.xrunFailures);
    }
    return delivery;
}

inline Delivery SendLongRepeatingAfterXruns(OutputService& service, UINT deviceId,
                                            const std::vector<std::uint8_t>& message,
                                            const std::function<void()>& beforeTry = {}) {
    return RepeatAfterXruns(
        service,
        [&](MessageBoxes& boxes) {
            return SendLongMessage(service, boxes, deviceId, message.data(),
                                   static_cast<DWORD>(message.size()));
        },
        beforeTry);
}

// The runner's server when there is one, else a private server for this test.
class JackServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        serverName_ = test::SharedTestServerName();
        if (!serverName_.empty())
            return;
        std::string error;
        privateServer_ = test::PrivateJackServer::Start(error);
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
    std::unique_ptr<test::PrivateJackServer> privateServer_;
};

}  // namespace zepo::midi::jack
