// zepo-control: opens the ZEPO-Control dialog on this machine's display.
#include <cstdio>
#include <memory>
#include <string>

#include "midi/output/pacing.h"
#include "midi/service_choice.h"
#include "platform/platform.h"
#include "res/templates/builtin_resources.h"
#include "ui/app/control_app.h"
#include "ui/app/startup.h"
#if defined(ZEPO_HAVE_UI_QT)
#include "ui/toolkit/qt/qt_backend.h"
#endif
#if defined(ZEPO_HAVE_UI_WIN32)
#include "ui/toolkit/win32/win32_backend.h"
#endif

namespace {

std::unique_ptr<zepo::ui::Backend> OpenWindowSystem(int& argc, char** argv, std::string& reason) {
#if defined(ZEPO_HAVE_UI_QT)
    zepo::ui::qt::SetDesktopEntryName(ZEPO_DESKTOP_ENTRY);
    return zepo::ui::qt::Create(argc, argv, reason);
#elif defined(ZEPO_HAVE_UI_WIN32)
    (void)argc;
    (void)argv;
    return zepo::ui::win32::Create(reason);
#else
    (void)argc;
    (void)argv;
    reason = "this build has no window toolkit backend";
    return nullptr;
#endif
}

// The pacing settings are read once, here; one that cannot be used leaves the dialog without
// a MIDI service, and says so.
zepo::midi::ServiceChoice ChooseMidiService() {
    zepo::midi::Pacing pacing;
    if (std::string error; !zepo::midi::PacingFromEnvironment(pacing, error)) {
        std::fprintf(stderr, "zepo-control: %s\n", error.c_str());
        return zepo::midi::NoService(error);
    }
    zepo::midi::ServiceChoice choice = zepo::midi::ChooseOutputService(pacing);
    // The About box names the service in use; why the others could not start is said here.
    for (const std::string& why : choice.fallbacks) {
        std::fprintf(stderr, "zepo-control: MIDI service not used: %s\n", why.c_str());
    }
    return choice;
}

// The whole program; everything it made is gone when it returns.
int RunProgram(int& argc, char** argv) {
    std::string reason;
    std::unique_ptr<zepo::ui::Backend> backend = OpenWindowSystem(argc, argv, reason);
    if (backend == nullptr) {
        std::fprintf(stderr, "zepo-control: cannot open a window: %s\n", reason.c_str());
        return 1;
    }
    const zepo::res::ResourceSet& resources = zepo::res::BuiltInResources();
    const zepo::midi::ServiceChoice midi =
        zepo::ui::ChooseServiceWhilePreparing(*backend, resources, ChooseMidiService);
    const std::string title =
        zepo::ui::AppTitleFromPath(zepo::ui::RunningExecutablePath(argc > 0 ? argv[0] : nullptr));
    zepo::ui::CControlApp app(*backend, resources, title, midi);
    return app.Run();
}

}  // namespace

int main(int argc, char** argv) {
    zepo::platform::EndProcess(RunProgram(argc, argv));
}
