// Resource, control and command ids of the application (the resource header).
#pragma once

#include <string_view>

#include "protocol/command_ids.h"
#include "res/resource_types.h"

namespace zepo::res {

// Resources, all in the Chinese (PRC) language table.
inline constexpr WORD kResourceLanguage = 0x0804;  // 2052
inline constexpr UINT IDD_ABOUTBOX = 100;
inline constexpr UINT IDS_ABOUTBOX = 101;
inline constexpr UINT IDD_CONTROL_DIALOG = 102;
inline constexpr UINT IDR_MAINFRAME = 128;
inline constexpr UINT IDR_CONTROL_MENU = 136;
inline constexpr UINT IDD_SET_CHANNEL = 137;
inline constexpr UINT IDC_LINK_CURSOR = 139;

// System-menu command of the About entry.
inline constexpr UINT IDM_ABOUTBOX = 0x0010;

// Controls of template 102.
inline constexpr int IDC_DEVICE_LIST = 1000;
inline constexpr int IDC_OUTPUT_LABEL = 1001;
inline constexpr int IDC_UPDATE = 1002;
inline constexpr int IDC_COMMON_DIALOG = 1003;
inline constexpr int IDC_KEY_TEXT = 1004;
inline constexpr int IDC_PRESS_KEY = 1005;
inline constexpr int IDC_CIRCLE = 1006;
inline constexpr int IDC_CLOSE_DEVICE = 1007;
inline constexpr int IDC_PROGRESS = 1009;
inline constexpr int IDC_COMMAND = 1010;
inline constexpr int IDC_PARA1 = 1011;
inline constexpr int IDC_PARA2 = 1012;
inline constexpr int IDC_INTERVAL = 1013;
inline constexpr int IDC_SET_CIRCLE_TIMES = 1014;
using protocol::IDC_AUTO_CHANGE;
using protocol::IDC_AUTO_SEARCH;
using protocol::IDC_RF_OFF;
using protocol::IDC_RF_ON;
using protocol::IDC_SET_CHANNEL;
inline constexpr int IDC_WEB_LINK = 1027;
// Template 100: the line that names the MIDI service in use.
inline constexpr int IDC_ABOUT_MIDI_SERVICE = 1028;
// Template 137.
inline constexpr int IDC_CHANNEL = 1004;
// Statics nobody addresses.
inline constexpr int IDC_STATIC = -1;

// Command ids of the main dialog (menu 136 and the command table).
using protocol::ID_AUTO_CHANGE;
using protocol::ID_AUTO_SEARCH;
using protocol::ID_CHANNEL_1;
using protocol::ID_CHANNEL_64;
using protocol::ID_COMMAND_7F;
using protocol::ID_RF_OFF;
using protocol::ID_RF_ON;
using protocol::ID_SET_CHANNEL;

// The ActiveX control on 1003: the Microsoft Common Dialog control.
inline constexpr std::string_view kCommonDialogClassId = "{F9043C85-F6F2-101A-A3C9-08002B2F49FB}";
// The Microsoft Forms 2.0 Label control (a wrapper exists; no template places it).
inline constexpr std::string_view kLabelControlClassId = "{978C9E23-D4B0-11CE-BF2D-00AA003F40D0}";
// The dialog-initialisation kind of an ActiveX control's saved state.
inline constexpr WORD kDlgInitActiveXState = 0x0376;

}  // namespace zepo::res
