// Runs the real program objects over the headless backend and the in-memory MIDI service.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/memory/service.h"
#include "midi/service_choice.h"
#include "res/templates/builtin_resources.h"
#include "ui/app/control_app.h"
#include "ui/control_dialog/control_dialog.h"
#include "ui/toolkit/headless/headless_backend.h"

namespace zepo::ui::testing {

inline constexpr const char* kTitle = "zepo-control";

inline midi::ServiceChoice MemoryChoice(std::vector<std::string> devices,
                                        midi::memory::MemoryOutputService*& memory) {
    auto service = std::make_unique<midi::memory::MemoryOutputService>(std::move(devices));
    memory = service.get();
    midi::ServiceChoice choice;
    choice.service = std::move(service);
    choice.description = "in-memory test service";
    return choice;
}

class Program {
  public:
    explicit Program(std::vector<std::string> devices = {"ZEPO KQ"},
                     const ResourceSet& resources = res::BuiltInResources())
        : choice(MemoryChoice(std::move(devices), memory)), app(ui, resources, kTitle, choice) {}

    // Runs the program with `script` as the user of the main dialog; ends it with Esc when the
    // script leaves it open. Scripts queued before for child dialogs wait for their turn.
    // Answers the process's exit code.
    int Run(const std::function<void(CControlDlg& dialog, HWND window)>& script) {
        ui.OnNextDialogBeforeOthers([this, script](HWND window) {
            auto& dialog = *static_cast<CControlDlg*>(app.m_pMainWnd);
            script(dialog, window);
            if (!ui.HasEnded(window)) {
                ui.PressKey(window, DialogKey::Escape);
            }
        });
        return app.Run();
    }

    headless::HeadlessBackend ui;
    midi::memory::MemoryOutputService* memory = nullptr;
    midi::ServiceChoice choice;
    CControlApp app;
};

}  // namespace zepo::ui::testing
