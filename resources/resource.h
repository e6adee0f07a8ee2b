// Identifiers of the program's resources and of the controls of its dialogs.
#pragma once

// Dialogs.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_VELLUMIR_DIALOG = 102;
inline constexpr int IDD_PASSWORD = 110;
inline constexpr int IDD_STORE = 111;

// Strings.
inline constexpr unsigned IDS_ABOUTBOX = 101;
inline constexpr unsigned IDS_STORE = 112;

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

// Controls of the password dialog.
inline constexpr int IDC_PASSWORD_ACCOUNT = 1010;
inline constexpr int IDC_PASSWORD = 1011;

// Controls of the store dialog.
inline constexpr int IDC_STORE_MAILDIR = 1020;
inline constexpr int IDC_STORE_DIRECTORY = 1021;
inline constexpr int IDC_STORE_BROWSE = 1022;
inline constexpr int IDC_STORE_SERVER = 1023;
inline constexpr int IDC_STORE_ADDRESS = 1024;
inline constexpr int IDC_STORE_CA_FILE = 1025;
inline constexpr int IDC_STORE_PREFIX = 1026;
inline constexpr int IDC_STORE_DIRECTORY_FROM = 1027;
inline constexpr int IDC_STORE_ADDRESS_FROM = 1028;
inline constexpr int IDC_STORE_CA_FILE_FROM = 1029;
inline constexpr int IDC_STORE_PREFIX_FROM = 1030;
inline constexpr int IDC_STORE_FILE = 1031;

// The system-menu commands of the About, Show Log and Store items.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
inline constexpr unsigned IDM_STORE = 0x0030;
inline constexpr unsigned IDM_SHOWLOG = 0x0020;
