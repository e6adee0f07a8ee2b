// Identifiers of the program's resources and of the controls of its dialogs.
#pragma once

// Dialogs.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_VELLUMIR_DIALOG = 102;

// Strings.
inline constexpr unsigned IDS_ABOUTBOX = 101;

// Icon group and bitmap.
inline constexpr int IDR_MAINFRAME = 130;
inline constexpr int IDB_ABOUT = 131;

// Controls of the main dialog.
inline constexpr int IDC_DIR_LIST = 1000;
inline constexpr int IDC_PATH = 1001;
inline constexpr int IDC_BROWSE = 1002;
inline constexpr int IDC_PROGRESS = 1004;
inline constexpr int IDC_IMPORT = 1005;
inline constexpr int IDC_SENT = 1006;

// Controls of the About box.
inline constexpr int IDC_MAKER_LINK = 1009;

// The system-menu command of the About item.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
inline constexpr unsigned IDM_SHOWLOG = 0x0020;
