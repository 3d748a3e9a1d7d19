/*
 * Checks how a MIDI backend is picked from an ordered list, using fakes in place of real ALSA or
 * JACK. Each fake hands out an entry whose factory writes back into that fake, so a test sets the
 * failure text first, calls ChooseAmong, then reads both the returned choice and what the fake
 * recorded. A backend that starts yields a memory service whose single device bears the backend's
 * name, which is how a test tells which one won. The remaining cases cover the service given when
 * nothing can start: it has no devices and its Open is refused with the reasons as error text.
 */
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
    Pacing given;

    // The factory captures `this`, so the fake must stay in place and outlive every copy of the
    // entry. `failure` is read when the factory runs, not when the entry is made.
    BackendEntry Entry() {
        return {name, displayName,
                [this](const Pacing& pacing, std::string& reason) -> std::unique_ptr<OutputService> {
                    // Counted and recorded before the failure check, so a backend that refuses to
                    // start still shows that it was asked and with which pacing.
                    ++asked;
                    given = pacing;
                    if (!failure.empty()) {
                        reason = failure;
                        return nullptr;
                    }
                    return std::make_unique<memory::MemoryOutputService>(
                        std::vector<std::string>{std::string(name)});
                }};
    }
};

// Not the defaults, so a backend that made its own is seen.
constexpr Pacing kPacing{128, 0};

// The name of the device the fake service has: which backend was started.
std::string Started(const ServiceChoice& choice) {
    MIDIOUTCAPSA caps;
    // Anything but exactly one readable device gives "", which matches no backend name, so a wrong
    // service fails the comparison.
    if (choice.service->GetNumDevs() != 1 || choice.service->GetDevCaps(0, &caps, sizeof caps) != 0)
        return "";
    return caps.szPname;
}

class ChooseAmongTest : public ::testing::Test {
  protected:
    FakeBackend alsa{"alsa", "ALSA", "", 0, {}};
    FakeBackend jack{"jack", "JACK", "", 0, {}};
    // The entries point back at this fixture's two fakes; their order, alsa then jack, is the
    // default order the tests rely on.
    std::vector<BackendEntry> Backends() { return {alsa.Entry(), jack.Entry()}; }
};

TEST_F(ChooseAmongTest, TakesTheFirstOfTheDefaultOrderWhenNothingIsRequested) {
    const ServiceChoice choice = ChooseAmong(Backends(), "", kPacing);
    EXPECT_EQ(Started(choice), "alsa");
    EXPECT_EQ(choice.description, "ALSA");
    EXPECT_TRUE(choice.fallbacks.empty());
    EXPECT_EQ(jack.asked, 0);
}

TEST_F(ChooseAmongTest, FallsBackInOrderAndSaysWhy) {
    alsa.failure = "ALSA sequencer not available: No such file or directory";
    const ServiceChoice choice = ChooseAmong(Backends(), "", kPacing);
    EXPECT_EQ(Started(choice), "jack");
    EXPECT_EQ(choice.description, "JACK (ALSA sequencer not available: No such file or directory)");
    EXPECT_EQ(choice.fallbacks, std::vector<std::string>{alsa.failure});
}

TEST_F(ChooseAmongTest, TakesTheRequestedBackendFirstWhateverItsCase) {
    for (const std::string_view requested : {"jack", "JACK", "Jack"}) {
        const ServiceChoice choice = ChooseAmong(Backends(), requested, kPacing);
        EXPECT_EQ(Started(choice), "jack") << requested;
        EXPECT_EQ(choice.description, "JACK") << requested;
    }
    // The count adds up over all three spellings, so 0 means alsa was never tried for any of them.
    EXPECT_EQ(alsa.asked, 0);
}

TEST_F(ChooseAmongTest, FallsBackFromARequestedBackendThatCannotStartWithoutAskingItTwice) {
    jack.failure = "JACK server not running";
    const ServiceChoice choice = ChooseAmong(Backends(), "jack", kPacing);
    EXPECT_EQ(Started(choice), "alsa");
    EXPECT_EQ(choice.description, "ALSA (JACK server not running)");
    // jack is both the requested name and second in the default order; 1 shows the fallback pass
    // skipped it.
    EXPECT_EQ(jack.asked, 1);
}

TEST_F(ChooseAmongTest, HandsThePacingToEveryBackendItTries) {
    // With alsa failing, both factories run, so both fakes have a pacing to compare.
    alsa.failure = "ALSA sequencer not available";
    ASSERT_EQ(Started(ChooseAmong(Backends(), "", kPacing)), "jack");
    for (const FakeBackend* backend : {&alsa, &jack}) {
        EXPECT_EQ(backend->given.chunkBytes, 128u) << backend->name;
        EXPECT_EQ(backend->given.bytesPerSecond, 0u) << backend->name;
    }
}

TEST(NoService, IsAServiceWithNoDevicesThatSaysWhyOnce) {
    const ServiceChoice choice = NoService("ZEPO_SYSEX_RATE must be a whole number");
    ASSERT_NE(choice.service, nullptr);
    EXPECT_EQ(choice.service->GetNumDevs(), 0u);
    HMIDIOUT handle = 0;
    EXPECT_EQ(choice.service->Open(&handle, 0), MMSYSERR_NODRIVER);
    EXPECT_EQ(choice.service->LastErrorText(), "ZEPO_SYSEX_RATE must be a whole number");
    EXPECT_EQ(choice.description, "no MIDI service (ZEPO_SYSEX_RATE must be a whole number)");
    EXPECT_EQ(choice.fallbacks, std::vector<std::string>{"ZEPO_SYSEX_RATE must be a whole number"});
}

TEST_F(ChooseAmongTest, FallsBackFromAnUnknownName) {
    const ServiceChoice choice = ChooseAmong(Backends(), "coreaudio", kPacing);
    EXPECT_EQ(Started(choice), "alsa");
    // An unknown name counts as a reason like a failed start, and the known names are listed in
    // backend order.
    EXPECT_EQ(choice.description, "ALSA (unknown MIDI service \"coreaudio\", known: alsa jack)");
}

TEST_F(ChooseAmongTest, GivesANullServiceWithTheReasonsWhenNothingStarts) {
    alsa.failure = "ALSA sequencer not available: No such file or directory";
    jack.failure = "";
    std::vector<BackendEntry> backends = Backends();
    // Replaces jack's factory with one that leaves `reason` untouched, so the text must be made
    // from the display name: "JACK could not start".
    backends[1].create = [](const Pacing&, std::string&) { return nullptr; };  // fails without a word
    const ServiceChoice choice = ChooseAmong(backends, "", kPacing);
    ASSERT_NE(choice.service, nullptr);
    const std::string why = "ALSA sequencer not available: No such file or directory; JACK could not start";
    EXPECT_EQ(choice.description, "no MIDI service (" + why + ")");
    EXPECT_EQ(choice.service->LastErrorText(), why);
    EXPECT_EQ(choice.service->GetNumDevs(), 0u);
    // Starts non-zero so that the 0 expected below proves a refused Open clears the handle.
    HMIDIOUT handle = 99;
    EXPECT_EQ(choice.service->Open(&handle, 0), MMSYSERR_NODRIVER);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(choice.service->Open(&handle, MIDI_MAPPER), MMSYSERR_NODRIVER);
}

TEST(ChooseAmong, GivesANullServiceWhenNoBackendIsBuiltIn) {
    // With an empty list two reasons are joined by "; ": the requested name is unknown, and there
    // is nothing to fall back to.
    const ServiceChoice choice = ChooseAmong({}, "alsa", kPacing);
    ASSERT_NE(choice.service, nullptr);
    EXPECT_EQ(choice.service->GetNumDevs(), 0u);
    EXPECT_EQ(choice.description,
              "no MIDI service (unknown MIDI service \"alsa\", known: none; no MIDI service is built in)");
}

}  // namespace
}  // namespace zepo::midi
