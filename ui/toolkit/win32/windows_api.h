// The system's headers for the Win32 backend. Include this after every header of ours: the
// system defines its names as macros (WM_PAINT is 0x000F, MessageBox is MessageBoxW), which
// would rename what our headers declare after it. Our constants have the system's values, so
// code after this include may use either spelling; the system's A/W function macros that share
// a name with a method of ours are undefined here, and the W functions are called by name.
#pragma once

// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
// clang-format on

#undef AppendMenu
#undef CreateFontIndirect
#undef DefWindowProc
#undef GetObject
#undef GetOpenFileName
#undef GetWindowText
#undef LoadCursor
#undef LoadIcon
#undef LoadString
#undef MessageBox
#undef SendMessage
#undef SetWindowText
