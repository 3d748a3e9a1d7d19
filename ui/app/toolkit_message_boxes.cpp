#include "ui/app/toolkit_message_boxes.h"

namespace zepo::ui {

void ToolkitMessageBoxes::ShowOwnerless(std::string_view caption, std::string_view text, unsigned type) {
    app_.GetBackend().MessageBox(0, text, caption, type);
}

void ToolkitMessageBoxes::ShowOwned(std::string_view text, unsigned type) {
    app_.AppMessageBox(app_.m_pMainWnd != nullptr ? app_.m_pMainWnd->m_hWnd : 0, text, type);
}

}  // namespace zepo::ui
