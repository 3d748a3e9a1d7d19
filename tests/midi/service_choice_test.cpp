#include "midi/service_choice.h"

#include <gtest/gtest.h>

#include "midi/memory/service.h"

namespace zepo::midi {
namespace {

// A factory that starts or fails as told and notes that it was asked.
struct FakeBackend {
    std::string_view name;
    std::string_view displayName;
    std::string failure;  // empty: starts
    int asked = 0;

    BackendEntry Entry() {
        return {name, displayName, [this](std::string& reason) -> std::unique_ptr<OutputService> {
                    ++asked;
                    if (!failure.empty()) {
                        reason = failure;
                        return nullptr;
                    }
                    return std::make_unique<memory::MemoryOutputService>(
                        std::vector<std::string>{std::string(name)});
                }};
    }
};

// The name of the device the fake service has: which backend was started.
std::string Started(const ServiceChoice& choice) {
    MIDIOUTCAPSA caps;
    if (choice.service->GetNumDevs() != 1 || choice.service->GetDevCaps(0, &caps, sizeof caps) != 0)
        return "";
    return caps.szPname;
}

class ChooseAmongTest : public ::testing::Test {
  protected:
    FakeBackend alsa{"alsa", "ALSA", ""};
    FakeBackend jack{"jack", "JACK", ""};
    std::vector<BackendEntry> Backends() { return {alsa.Entry(), jack.Entry()}; }
};

TEST_F(ChooseAmongTest, TakesTheFirstOfTheDefaultOrderWhenNothingIsRequested) {
    const ServiceChoice choice = ChooseAmong(Backends(), "");
    EXPECT_EQ(Started(choice), "alsa");
    EXPECT_EQ(choice.description, "ALSA");
    EXPECT_TRUE(choice.fallbacks.empty());
    EXPECT_EQ(jack.asked, 0);
}

TEST_F(ChooseAmongTest, FallsBackInOrderAndSaysWhy) {
    alsa.failure = "ALSA sequencer not available: No such file or directory";
    const ServiceChoice choice = ChooseAmong(Backends(), "");
    EXPECT_EQ(Started(choice), "jack");
    EXPECT_EQ(choice.description, "JACK (ALSA sequencer not available: No such file or directory)");
    EXPECT_EQ(choice.fallbacks, std::vector<std::string>{alsa.failure});
}

TEST_F(ChooseAmongTest, TakesTheRequestedBackendFirstWhateverItsCase) {
    for (const std::string_view requested : {"jack", "JACK", "Jack"}) {
        const ServiceChoice choice = ChooseAmong(Backends(), requested);
        EXPECT_EQ(Started(choice), "jack") << requested;
        EXPECT_EQ(choice.description, "JACK") << requested;
    }
    EXPECT_EQ(alsa.asked, 0);
}

TEST_F(ChooseAmongTest, FallsBackFromARequestedBackendThatCannotStartWithoutAskingItTwice) {
    jack.failure = "JACK server not running";
    const ServiceChoice choice = ChooseAmong(Backends(), "jack");
    EXPECT_EQ(Started(choice), "alsa");
    EXPECT_EQ(choice.description, "ALSA (JACK server not running)");
    EXPECT_EQ(jack.asked, 1);
}

TEST_F(ChooseAmongTest, FallsBackFromAnUnknownName) {
    const ServiceChoice choice = ChooseAmong(Backends(), "coreaudio");
    EXPECT_EQ(Started(choice), "alsa");
    EXPECT_EQ(choice.description, "ALSA (unknown MIDI service \"coreaudio\", known: alsa jack)");
}

TEST_F(ChooseAmongTest, GivesANullServiceWithTheReasonsWhenNothingStarts) {
    alsa.failure = "ALSA sequencer not available: No such file or directory";
    jack.failure = "";
    std::vector<BackendEntry> backends = Backends();
    backends[1].create = [](std::string&) { return nullptr; };  // fails without a word
    const ServiceChoice choice = ChooseAmong(backends, "");
    ASSERT_NE(choice.service, nullptr);
    const std::string why = "ALSA sequencer not available: No such file or directory; JACK could not start";
    EXPECT_EQ(choice.description, "no MIDI service (" + why + ")");
    EXPECT_EQ(choice.service->LastErrorText(), why);
    EXPECT_EQ(choice.service->GetNumDevs(), 0u);
    HMIDIOUT handle = 99;
    EXPECT_EQ(choice.service->Open(&handle, 0), MMSYSERR_NODRIVER);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(choice.service->Open(&handle, MIDI_MAPPER), MMSYSERR_NODRIVER);
}

TEST(ChooseAmong, GivesANullServiceWhenNoBackendIsBuiltIn) {
    const ServiceChoice choice = ChooseAmong({}, "alsa");
    ASSERT_NE(choice.service, nullptr);
    EXPECT_EQ(choice.service->GetNumDevs(), 0u);
    EXPECT_EQ(choice.description,
              "no MIDI service (unknown MIDI service \"alsa\", known: none; no MIDI service is built in)");
}

}  // namespace
}  // namespace zepo::midi
