#include "res/firmware/firmware_image.h"

namespace zepo::res {

// BuiltInFirmwareImage is defined in the source generated from ZEPO_FIRMWARE_IMAGE.
bool HasBuiltInFirmwareImage() {
    return !BuiltInFirmwareImage().empty();
}

}  // namespace zepo::res
