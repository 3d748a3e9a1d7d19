// The application object: runs the main dialog to its end; then the program ends.
#pragma once

#include <string>

#include "midi/service_choice.h"
#include "ui/app/toolkit_message_boxes.h"
#include "ui/toolkit/cwinapp.h"

namespace zepo::ui {

class CControlApp : public CWinApp {
  public:
    using ThisClass = CControlApp;

    // No application name of its own: the title is the executable's base name.
    CControlApp(Backend& backend, const ResourceSet& resources, std::string title,
                const midi::ServiceChoice& midi);
    ~CControlApp() override = default;

    const MessageMap* GetMessageMap() const override;
    // Runs the main dialog modally; answers FALSE, so no loop of the application's own runs.
    BOOL InitInstance() override;

    // What the main dialog's DoModal answered (IDOK, IDCANCEL, -1); nothing else looks at it.
    INT_PTR LastDialogResult() const { return lastDialogResult_; }

  private:
    const midi::ServiceChoice& midi_;
    ToolkitMessageBoxes boxes_{*this};
    INT_PTR lastDialogResult_ = 0;

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
};

}  // namespace zepo::ui
