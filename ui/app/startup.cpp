#include "ui/app/startup.h"

#include <future>
#include <system_error>

#include "res/templates/resource_ids.h"

namespace zepo::ui {

midi::ServiceChoice ChooseServiceWhile(const std::function<midi::ServiceChoice()>& choose,
                                       const std::function<void()>& meanwhile) {
    std::future<midi::ServiceChoice> chosen;
    try {
        chosen = std::async(std::launch::async, choose);
    } catch (const std::system_error&) {
        meanwhile();
        return choose();
    }
    meanwhile();
    return chosen.get();
}

midi::ServiceChoice ChooseServiceWhilePreparing(Backend& backend, const ResourceSet& resources,
                                                const std::function<midi::ServiceChoice()>& choose) {
    return ChooseServiceWhile(choose, [&backend, &resources] {
        if (const DialogTemplate* dialog = resources.FindDialog(res::IDD_CONTROL_DIALOG))
            backend.PrepareDialog(*dialog);
    });
}

}  // namespace zepo::ui
