// The ids of the commands that send a command frame: the main dialog's buttons, the channel
// commands and the named commands of menu 136. The command table, the dialog's resources and
// zepoctl's commands all name them from here.
#pragma once

#include <cstdint>

namespace zepo::protocol {

// The buttons of template 102.
inline constexpr int IDC_SET_CHANNEL = 1019;
inline constexpr int IDC_AUTO_SEARCH = 1020;
inline constexpr int IDC_AUTO_CHANGE = 1021;
inline constexpr int IDC_RF_ON = 1022;
inline constexpr int IDC_RF_OFF = 1023;

// Channel N (1 to 64) is ID_CHANNEL_1 + N - 1.
inline constexpr std::uint32_t ID_CHANNEL_1 = 32772;
inline constexpr std::uint32_t ID_CHANNEL_64 = 32835;
inline constexpr std::uint32_t ID_AUTO_SEARCH = 32836;
inline constexpr std::uint32_t ID_AUTO_CHANGE = 32837;
inline constexpr std::uint32_t ID_RF_ON = 32838;
inline constexpr std::uint32_t ID_RF_OFF = 32839;
inline constexpr std::uint32_t ID_COMMAND_7F = 32840;
inline constexpr std::uint32_t ID_SET_CHANNEL = 32841;

inline constexpr std::uint32_t kChannelCommandCount = ID_CHANNEL_64 - ID_CHANNEL_1 + 1;

}  // namespace zepo::protocol
