// zepo-control: opens the ZEPO-Control dialog on this machine's display.
#include <cstdio>
#include <memory>
#include <string>

#include "midi/service_choice.h"
#include "res/templates/builtin_resources.h"
#include "ui/app/control_app.h"
#if defined(ZEPO_HAVE_UI_QT)
#include "ui/toolkit/qt/qt_backend.h"
#endif

namespace {

std::unique_ptr<zepo::ui::Backend> OpenWindowSystem(int& argc, char** argv, std::string& reason) {
#if defined(ZEPO_HAVE_UI_QT)
    zepo::ui::qt::SetDesktopEntryName(ZEPO_DESKTOP_ENTRY);
    return zepo::ui::qt::Create(argc, argv, reason);
#else
    (void)argc;
    (void)argv;
    reason = "this build has no window toolkit backend";
    return nullptr;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::string reason;
    std::unique_ptr<zepo::ui::Backend> backend = OpenWindowSystem(argc, argv, reason);
    if (backend == nullptr) {
        std::fprintf(stderr, "zepo-control: cannot open a window: %s\n", reason.c_str());
        return 1;
    }
    const zepo::midi::ServiceChoice midi = zepo::midi::ChooseOutputService();
    const std::string title =
        zepo::ui::AppTitleFromPath(zepo::ui::RunningExecutablePath(argc > 0 ? argv[0] : nullptr));
    zepo::ui::CControlApp app(*backend, zepo::res::BuiltInResources(), title, midi);
    return app.Run();
}
