// The WinMM service over the system's own winmm.dll: its device list is WinMM's, and WinMM's
// result numbers and texts reach the caller unchanged. On the build machine wine has no MIDI
// devices, so these see the empty list and WinMM's refusals; scripts/winmm-vm-tests runs them
// again where wine's driver has a real sequencer's ports to list and open. Each compares with
// what WinMM itself answers to the same call.
#include "midi/winmm/service.h"

#include <gtest/gtest.h>

#include <string>

#include "midi/output/records.h"
#include "midi/send.h"
#include "midi/winmm/transport.h"
#include "platform/wide_text.h"
#include "tests/midi/test_doubles.h"

// Last: its macros would rename what the headers above declare.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

namespace {

std::unique_ptr<zepo::midi::OutputService> Service() {
    std::string reason;
    std::unique_ptr<zepo::midi::OutputService> service =
        zepo::midi::winmm::Create(zepo::midi::Pacing{}, reason);
    EXPECT_NE(service, nullptr) << reason;
    return service;
}

// What midiOutOpen itself answers for `deviceId` (the handle closed again).
MMRESULT WinmmOpenAnswer(UINT deviceId) {
    HMIDIOUT handle = nullptr;
    const MMRESULT result = ::midiOutOpen(&handle, deviceId, 0, 0, CALLBACK_NULL);
    if (result == MMSYSERR_NOERROR) {
        ::midiOutClose(handle);
    }
    return result;
}

std::string WinmmText(MMRESULT result) {
    wchar_t text[MAXERRORLENGTH] = {};
    ::midiOutGetErrorTextW(result, text, MAXERRORLENGTH);
    return zepo::platform::Utf8FromWide(text);
}

TEST(WinmmService, ListsTheDevicesWinmmCountsByTheirNames) {
    const auto service = Service();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->Name(), "winmm");
    const UINT count = ::midiOutGetNumDevs();
    ASSERT_EQ(service->GetNumDevs(), count);
    for (UINT id = 0; id < count; ++id) {
        MIDIOUTCAPSW system{};
        const MMRESULT expected = ::midiOutGetDevCapsW(id, &system, sizeof system);
        zepo::midi::MIDIOUTCAPSA caps;
        EXPECT_EQ(service->GetDevCaps(id, &caps, sizeof caps), expected);
        if (expected == MMSYSERR_NOERROR) {
            EXPECT_EQ(zepo::midi::DeviceNameIn(caps), zepo::platform::Utf8FromWide(system.szPname));
        }
    }
}

// The mapper and a device id WinMM does not have: the service's answers are midiOutOpen's own
// numbers (wine without devices: 69, MIDIERR_INVALIDSETUP, for the mapper; 2,
// MMSYSERR_BADDEVICEID, "device ID out of range!" in the dialog's table, for the id). The
// mapper's refusal comes from WinMM itself, with WinMM's text as the last error.
TEST(WinmmService, OpenAnswersWhatWinmmAnswers) {
    const auto service = Service();
    ASSERT_NE(service, nullptr);
    for (const UINT deviceId : {MIDI_MAPPER, ::midiOutGetNumDevs()}) {
        SCOPED_TRACE("device id " + std::to_string(deviceId));
        const MMRESULT expected = WinmmOpenAnswer(deviceId);
        zepo::midi::HMIDIOUT handle = 0;
        const MMRESULT result = service->Open(&handle, deviceId);
        EXPECT_EQ(result, expected);
        if (result == MMSYSERR_NOERROR) {
            EXPECT_EQ(service->Close(handle), MMSYSERR_NOERROR);
            continue;
        }
        EXPECT_EQ(handle, 0u);
        if (deviceId == MIDI_MAPPER) {
            EXPECT_NE(service->LastErrorText().find(WinmmText(expected)), std::string::npos)
                << service->LastErrorText();
        }
    }
}

// The transport hands midiOutOpen's refusal on as it is, number and text, for an id the
// service would refuse itself before asking.
TEST(WinmmTransport, PassesMidiOutOpensRefusalOn) {
    const UINT beyond = ::midiOutGetNumDevs();
    const MMRESULT expected = WinmmOpenAnswer(beyond);
    ASSERT_NE(expected, MMSYSERR_NOERROR);
    const std::unique_ptr<zepo::midi::Transport> transport = zepo::midi::winmm::OpenTransport();
    zepo::midi::Failure failure;
    const zepo::midi::Destination destination{"device " + std::to_string(beyond), std::to_string(beyond),
                                              MMSYSERR_NOERROR};
    EXPECT_EQ(transport->Open(destination, zepo::midi::Pacing{}, failure), nullptr);
    EXPECT_EQ(failure.code, expected);
    EXPECT_NE(failure.text.find(WinmmText(expected)), std::string::npos) << failure.text;
}

// The dialog's sends over the real WinMM. A command to a device id WinMM does not have (0 on a
// machine with no MIDI devices) passes the dialog's own range check, WinMM refuses the open,
// and the user sees the table's text for WinMM's number. A long message to the mapper, which
// wine refuses with a number outside the table (69): the box has the caption and no text.
TEST(WinmmService, TheDialogsSendsShowTheTableTextForWinmmsRefusal) {
    using zepo::midi::test::ErrorBox;
    using zepo::midi::test::ShownBox;
    const auto service = Service();
    ASSERT_NE(service, nullptr);
    const std::vector<std::uint8_t> rfOn{0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x6F, 0xF7};

    const UINT beyond = ::midiOutGetNumDevs();
    ASSERT_LE(beyond, 255u);
    ASSERT_EQ(WinmmOpenAnswer(beyond), MMSYSERR_BADDEVICEID);
    zepo::midi::test::RecordingBoxes command;
    const zepo::midi::SendOutcome sent =
        zepo::midi::SendCommandFrame(*service, command, beyond, rfOn.data(), 11);
    EXPECT_EQ(sent.status, zepo::midi::SendStatus::Failed);
    EXPECT_EQ(sent.code, MMSYSERR_BADDEVICEID);
    EXPECT_EQ(command.Shown(), (std::vector<ShownBox>{ErrorBox("device ID out of range!")}));

    const MMRESULT mapperRefusal = WinmmOpenAnswer(MIDI_MAPPER);
    if (mapperRefusal == MMSYSERR_NOERROR) {
        return;  // a machine whose mapper plays: nothing refused
    }
    zepo::midi::test::RecordingBoxes update;
    const zepo::midi::SendOutcome toMapper =
        zepo::midi::SendLongMessage(*service, update, MIDI_MAPPER, rfOn.data(), 11);
    EXPECT_EQ(toMapper.status, zepo::midi::SendStatus::Failed);
    EXPECT_EQ(toMapper.code, mapperRefusal);
    EXPECT_EQ(update.Shown(), (std::vector<ShownBox>{ErrorBox(zepo::midi::MidiErrorText(mapperRefusal))}));
}

}  // namespace
