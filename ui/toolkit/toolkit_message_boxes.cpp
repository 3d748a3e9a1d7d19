/*
 * Sends ownerless boxes straight to the backend with owner 0, and owned ones through the
 * application with the owner's current handle.
 */
#include "ui/toolkit/toolkit_message_boxes.h"

namespace zepo::ui {

void ToolkitMessageBoxes::ShowOwnerless(std::string_view caption, std::string_view text, unsigned type) {
    app_.GetBackend().MessageBox(0, text, caption, type);
}

void ToolkitMessageBoxes::ShowOwned(std::string_view text, unsigned type) {
    app_.AppMessageBox(owner_.m_hWnd, text, type);
}

}  // namespace zepo::ui
