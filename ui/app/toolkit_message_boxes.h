// The MIDI code's boxes as the window toolkit shows them: ownerless, or owned by the
// application's main window and captioned with the application's title.
#pragma once

#include "midi/message_boxes.h"
#include "ui/toolkit/cwinapp.h"

namespace zepo::ui {

class ToolkitMessageBoxes final : public midi::MessageBoxes {
  public:
    // Owned boxes belong to the application's main window as it is when a box is shown.
    explicit ToolkitMessageBoxes(CWinApp& app) : app_(app) {}

    void ShowOwnerless(std::string_view caption, std::string_view text, unsigned type) override;
    void ShowOwned(std::string_view text, unsigned type) override;

  private:
    CWinApp& app_;
};

}  // namespace zepo::ui
