// The MIDI code's boxes as this toolkit shows them: ownerless, or owned by the main dialog and
// captioned with the application's title.
#pragma once

#include "midi/message_boxes.h"
#include "ui/toolkit/cwinapp.h"
#include "ui/toolkit/cwnd.h"

namespace zepo::ui {

class ToolkitMessageBoxes final : public midi::MessageBoxes {
  public:
    // `owner`: the window owned boxes belong to (read when a box is shown).
    ToolkitMessageBoxes(CWinApp& app, const CWnd& owner) : app_(app), owner_(owner) {}

    void ShowOwnerless(std::string_view caption, std::string_view text, unsigned type) override;
    void ShowOwned(std::string_view text, unsigned type) override;

  private:
    CWinApp& app_;
    const CWnd& owner_;
};

}  // namespace zepo::ui
