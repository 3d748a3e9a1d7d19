// The main dialog over the headless backend and the in-memory MIDI service, for the firmware
// update and the test panel: a service wrapper that records every header as it is prepared,
// a wait clock whose sleeps step the memory service's transport, and the panel's controls
// made visible as a build that shows them would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/memory/service.h"
#include "midi/send.h"
#include "midi/service_choice.h"
#include "protocol/firmware_message.h"
#include "res/templates/builtin_resources.h"
#include "ui/app/control_app.h"
#include "ui/control_dialog/control_dialog.h"
#include "ui/toolkit/headless/headless_backend.h"

namespace zepo::ui::testing {

using midi::DWORD;
using midi::HMIDIOUT;
using midi::MIDIHDR;
using midi::MMRESULT;

// A header as the dialog filled it, seen at PrepareHeader.
struct PreparedHeader {
    DWORD flags = 0;
    DWORD bufferLength = 0;
    DWORD bytesRecorded = 0;
    midi::DWORD_PTR user = 0;
    const MIDIHDR* next = nullptr;
    midi::DWORD_PTR reserved = 0;
    DWORD offset = 0;
};

// Passes every call on to `inner` and keeps what the headers held when they were prepared.
class HeaderRecordingService final : public midi::OutputService {
  public:
    explicit HeaderRecordingService(std::unique_ptr<midi::OutputService> inner) : inner_(std::move(inner)) {}

    const std::vector<PreparedHeader>& Prepared() const { return prepared_; }

    std::string_view Name() const override { return inner_->Name(); }
    midi::UINT GetNumDevs() override { return inner_->GetNumDevs(); }
    MMRESULT GetDevCaps(midi::UINT id, midi::MIDIOUTCAPSA* caps, midi::UINT size) override {
        return inner_->GetDevCaps(id, caps, size);
    }
    MMRESULT Open(HMIDIOUT* handle, midi::UINT id) override { return inner_->Open(handle, id); }
    MMRESULT ShortMsg(HMIDIOUT handle, DWORD message) override { return inner_->ShortMsg(handle, message); }
    MMRESULT PrepareHeader(HMIDIOUT handle, MIDIHDR* header, midi::UINT size) override {
        prepared_.push_back({header->dwFlags.load(), header->dwBufferLength, header->dwBytesRecorded,
                             header->dwUser, header->lpNext, header->reserved, header->dwOffset.load()});
        return inner_->PrepareHeader(handle, header, size);
    }
    MMRESULT LongMsg(HMIDIOUT handle, MIDIHDR* header, midi::UINT size) override {
        return inner_->LongMsg(handle, header, size);
    }
    MMRESULT UnprepareHeader(HMIDIOUT handle, MIDIHDR* header, midi::UINT size) override {
        return inner_->UnprepareHeader(handle, header, size);
    }
    MMRESULT Reset(HMIDIOUT handle) override { return inner_->Reset(handle); }
    MMRESULT Close(HMIDIOUT handle) override { return inner_->Close(handle); }
    midi::Budget TransferBudget(std::size_t bytes) const override { return inner_->TransferBudget(bytes); }
    std::string LastErrorText() const override { return inner_->LastErrorText(); }

  private:
    std::unique_ptr<midi::OutputService> inner_;
    std::vector<PreparedHeader> prepared_;
};

// Time passes only when the bounded wait sleeps; each sleep is one step of the memory
// service's transport.
class TransportClock final : public midi::WaitClock {
  public:
    explicit TransportClock(midi::memory::MemoryOutputService& memory) : memory_(memory) {}
    Duration Now() override { return now_; }
    void SleepFor(Duration d) override {
        now_ += d;
        ++sleeps_;
        memory_.Tick();
    }
    int Sleeps() const { return sleeps_; }

  private:
    midi::memory::MemoryOutputService& memory_;
    Duration now_{0};
    int sleeps_ = 0;
};

// A firmware image of the right size whose every byte shows where it came from.
inline std::vector<std::uint8_t> TestImage(std::uint8_t seed = 0x11) {
    std::vector<std::uint8_t> image(protocol::kFirmwareImageSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 37 + seed);
    return image;
}

inline protocol::FirmwareMessage MessageOf(const std::vector<std::uint8_t>& image) {
    return std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
}

// The firmware update's controls and the whole test panel are hidden in the template.
inline void ShowHiddenControls(headless::HeadlessBackend& ui, HWND window) {
    for (int id : {res::IDC_UPDATE, res::IDC_KEY_TEXT, res::IDC_PRESS_KEY, res::IDC_COMMAND, res::IDC_PARA1,
                   res::IDC_PARA2, res::IDC_INTERVAL, res::IDC_CIRCLE, res::IDC_CLOSE_DEVICE,
                   res::IDC_SET_CIRCLE_TIMES}) {
        ui.ShowWindow(ui.GetDlgItem(window, id), SW_SHOW);
    }
}

inline constexpr const char* kTitle = "zepo-control";

// The program with the main dialog on the headless backend and the memory service behind a
// header recorder. The update sends `image` as the built-in one (empty: the program carries
// none) and waits on a TransportClock.
class PanelUpdateProgram {
  public:
    explicit PanelUpdateProgram(std::vector<std::string> devices = {"ZEPO KQ", "ZEPO KQ 2"},
                                std::vector<std::uint8_t> image = TestImage())
        : image_(std::move(image)),
          choice_(MakeChoice(std::move(devices))),
          clock(*memory),
          app(ui, res::BuiltInResources(), kTitle, choice_) {}

    // Runs the program with `script` as the user of the main dialog (controls shown, the
    // update's supplies set); ends it with Esc when the script leaves it open.
    void Run(const std::function<void(CControlDlg& dialog, HWND window)>& script) {
        ui.OnNextDialog([this, script](HWND window) {
            auto& dialog = *static_cast<CControlDlg*>(app.m_pMainWnd);
            CControlDlg::UpdateSupplies supplies = CControlDlg::DefaultUpdateSupplies();
            supplies.builtInImage = image_;
            supplies.waitClock = &clock;
            if (buildMessage)
                supplies.buildMessage = buildMessage;
            dialog.SetUpdateSupplies(std::move(supplies));
            ShowHiddenControls(ui, window);
            script(dialog, window);
            if (!ui.HasEnded(window))
                ui.PressKey(window, DialogKey::Escape);
        });
        app.Run();
    }

    // Nothing open or prepared on the service, and no script mistakes.
    void ExpectNothingLeft() const {
        EXPECT_EQ(memory->OpenHandleCount(), 0);
        EXPECT_EQ(memory->PreparedHeaderCount(), 0);
        EXPECT_EQ(memory->PendingHeaderCount(), 0);
        EXPECT_EQ(memory->BufferChangesWhileOwned(), 0);
        EXPECT_TRUE(ui.Problems().empty()) << ui.Problems().front();
    }

    // The values of the ShortMsg calls, in order.
    std::vector<DWORD> ShortMessages() const {
        std::vector<DWORD> values;
        for (const auto& call : memory->Calls())
            if (call.name == "ShortMsg")
                values.push_back(call.value);
        return values;
    }
    std::vector<midi::memory::Call> CallsNamed(std::string_view name) const {
        std::vector<midi::memory::Call> calls;
        for (const auto& call : memory->Calls())
            if (call.name == name)
                calls.push_back(call);
        return calls;
    }

    headless::HeadlessBackend ui;
    midi::memory::MemoryOutputService* memory = nullptr;
    HeaderRecordingService* headers = nullptr;
    // When set, replaces the update's message building (a buffer that cannot be had).
    std::function<std::optional<protocol::FirmwareMessage>(protocol::FirmwareImage)> buildMessage;

  private:
    midi::ServiceChoice MakeChoice(std::vector<std::string> devices) {
        auto inner = std::make_unique<midi::memory::MemoryOutputService>(std::move(devices));
        memory = inner.get();
        auto recording = std::make_unique<HeaderRecordingService>(std::move(inner));
        headers = recording.get();
        midi::ServiceChoice choice;
        choice.service = std::move(recording);
        choice.description = "in-memory test service";
        return choice;
    }

    std::vector<std::uint8_t> image_;
    midi::ServiceChoice choice_;

  public:
    TransportClock clock;
    CControlApp app;
};

// A box as the user saw it: ownerless (0) or owned, caption, text, icon value.
struct SeenBox {
    HWND owner;
    std::string caption;
    std::string text;
    UINT type;
    bool operator==(const SeenBox&) const = default;
};

inline std::vector<SeenBox> BoxesSeen(const headless::HeadlessBackend& ui) {
    std::vector<SeenBox> seen;
    for (const auto& box : ui.Boxes())
        seen.push_back({box.owner, box.caption, box.text, box.type});
    return seen;
}

inline std::ostream& operator<<(std::ostream& out, const SeenBox& box) {
    return out << "{owner " << box.owner << ", \"" << box.caption << "\", \"" << box.text << "\", 0x"
               << std::hex << box.type << std::dec << "}";
}

inline SeenBox Ownerless(std::string_view text, UINT type) {
    return {0, std::string(midi::kErrorCaption), std::string(text), type};
}

inline const SeenBox kWarningBox =
    Ownerless("Don't turn off the USB device while updating or it will be damaged!", 0x30);
inline const SeenBox kFailedBox = Ownerless("Update Failed! Please Check The Device And Try Again!", 0x10);
inline const SeenBox kCompleteBox = Ownerless("Update Complete!", 0x40);

}  // namespace zepo::ui::testing
