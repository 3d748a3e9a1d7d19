// Our dialog templates as the system's dialog manager reads them: an in-memory DLGTEMPLATEEX
// for CreateDialogIndirectParamW, made from the same template data every backend uses.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/toolkit/resources.h"

namespace zepo::ui::win32 {

// The template's bytes, as 16-bit words (the format's own unit; operator new aligns the storage
// for its 32-bit fields). Texts in UTF-16. Differences from `tmpl`, each for the backend:
// - the dialog is created hidden: the modal loop shows it, with its WM_SHOWWINDOW;
// - an ActiveX control becomes an inert placeholder: a hidden, disabled static with its id
//   and place (nothing here hosts ActiveX, and the program never calls the control);
// - an SS_ICON static names no icon: the backend gives it its icon from the resource set.
std::vector<std::uint16_t> BuildDialogTemplate(const DialogTemplate& tmpl);

}  // namespace zepo::ui::win32
