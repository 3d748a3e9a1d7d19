// The application's built-in resources: templates 100, 102 and 137, menu 136, string 101, and
// icon 128 and cursor 139 with their pictures from res/images.
#pragma once

#include <string_view>

#include "res/resource_types.h"
#include "res/templates/resource_ids.h"
#include "res/templates/web_address.h"

namespace zepo::res {

const ResourceSet& BuiltInResources();

const DialogTemplate& AboutBoxTemplate();       // 100
const DialogTemplate& ControlDialogTemplate();  // 102
const DialogTemplate& SetChannelTemplate();     // 137
const MenuResource& ControlMenu();              // 136

// The saved properties of the Common Dialog control 1003 (its dialog-initialisation data).
inline constexpr std::string_view kUpdateFileDialogTitle = "Select the update file for ZEPO device";
inline constexpr std::string_view kUpdateFileFilter = "Binary File(*.BIN)|*.BIN";

}  // namespace zepo::res
