#include "protocol/command_frame.h"

namespace zepo::protocol {

CommandFrame BuildCommandFrame(std::uint8_t parameter) {
    return {0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, parameter, 0xF7};
}

}  // namespace zepo::protocol
