#pragma once

#include <cstdint>

// Resource numbers of the main window, its icons and its menu. They stay global and unscoped, as a resource
// header would be, so the launcher writes IDC_SERVER_NAME where the old code wrote the number.

enum DialogResourceId : int32_t
{
    IDD_MAIN = 150,
    IDR_MAIN_MENU = 103,
};

// Controls with an id; 1044 and 1074 are unused.
enum ControlId : int32_t
{
    IDC_STATIC = -1,
    IDC_VERSION = 1004,
    IDC_SHOW_GAME_LOG = 1005,
    IDC_START_STOP = 1006,
    IDC_SHOW_CONFIG = 1007,
    IDC_SAVE = 1008,
    IDC_EXTERNAL_IP = 1009,
    IDC_MULTIHOME_IP = 1010,
    IDC_MAC_ADDRESS = 1011,
    IDC_SERVER_NAME = 1012,
    IDC_SERVER_PASSWORD = 1013,
    IDC_ADMIN_PASSWORD = 1014,
    IDC_SELECT_ADAPTER = 1015,
    IDC_GAME_PORT = 1016,
    IDC_RAW_UDP_PORT = 1017,
    IDC_QUERY_PORT = 1018,
    IDC_RESTART = 1019,
    IDC_BACKUP_FOLDER = 1020,
    IDC_BROWSE_BACKUP = 1021,
    IDC_GAME_LOG = 1022,
    IDC_STATUS_BAR = 1023,
    IDC_SERVER_NAME_INDICATOR = 1024,
    IDC_SERVER_PASSWORD_INDICATOR = 1025,
    IDC_ADMIN_PASSWORD_INDICATOR = 1026,
    IDC_TEST_PORTS = 1027,
    IDC_ADAPTERS = 1028,
    IDC_GAME_PORT_RESULT = 1029,
    IDC_RAW_UDP_PORT_RESULT = 1030,
    IDC_QUERY_PORT_RESULT = 1031,
    IDC_COPY_EXTERNAL_IP = 1032,
    IDC_REFRESH_NETWORK = 1033,
    IDC_COPY_SERVER_NAME = 1034,
    IDC_COPY_SERVER_PASSWORD = 1035,
    IDC_COPY_ADMIN_PASSWORD = 1036,
    IDC_COPY_MAC_ADDRESS = 1037,
    IDC_REGION = 1038,
    IDC_MAX_PLAYERS = 1039,
    IDC_MAX_PLAYERS_INDICATOR = 1040,
    IDC_RCON_PORT = 1041,
    IDC_BRANCH_DEFAULT = 1042,
    IDC_BRANCH_TESTLIVE = 1043,
    IDC_COPY_SERVER_INFO = 1045,
    IDC_VALIDATE = 1046,
    IDC_COPY_ADAPTER_IP = 1047,
    IDC_COPY_MOD_LIST = 1048,
    IDC_MOD_LIST = 1049,
    IDC_MOD_LIST_INDICATOR = 1050,
    IDC_MULTIHOME_INDICATOR = 1051,
    IDC_MULTIHOME = 1052,
    IDC_MAX_TICK_RATE = 1053,
    IDC_RESTART_DAILY = 1054,
    IDC_MAX_TICK_RATE_INDICATOR = 1055,
    IDC_RESTART_TIME = 1056,
    IDC_STARTUP_SCRIPT = 1057,
    IDC_MINIMUM_UPTIME_LABEL = 1058,
    IDC_MINIMUM_UPTIME = 1059,
    IDC_RCON_PORT_RESULT = 1060,
    IDC_BROWSE_SCRIPT = 1061,
    IDC_RCON_KARMA = 1062,
    IDC_RCON_ENABLED = 1063,
    IDC_RCON_PASSWORD = 1064,
    IDC_COPY_RCON_PASSWORD = 1065,
    IDC_BROADCAST_TEXT = 1066,
    IDC_BROADCAST = 1067,
    IDC_WARNING_MESSAGE_1 = 1068,
    IDC_BACKUP_DAYS = 1069,
    IDC_WARNING_MESSAGE_2 = 1070,
    IDC_WARNING_MESSAGE_3 = 1071,
    IDC_WARNING_DELAY_1 = 1072,
    IDC_BACKUP_LIMIT = 1073,
    IDC_BACKUP_ON_SHUTDOWN = 1075,
    IDC_RUN_STARTUP_SCRIPT = 1076,
    IDC_WARNING_DELAY_2 = 1077,
    IDC_WARNING_DELAY_3 = 1078,
    IDC_START_IF_NOT_RUNNING = 1079,
    IDC_NO_AUTO_UPDATE = 1080,
    IDC_BATTLEYE = 1081,
    IDC_VAC = 1082,
};

enum IconId : int32_t
{
    IDI_NONE = 0,
    IDI_APPLICATION_ICON = 101,
    IDI_BUTTON_IDLE = 107,
    IDI_BUTTON_STOPPING = 109,
    IDI_MONITOR = 110,
    IDI_CALENDAR = 111,
    IDI_INFORMATION = 112,
    IDI_LIGHT_GREEN = 113,
    IDI_LIGHT_RED = 114,
    IDI_LIGHT_YELLOW = 115,
    IDI_FOLDER_DOCUMENT = 116,
    IDI_SWITCH_STOPPED = 120,
    IDI_SWITCH_RUNNING = 121,
    IDI_CLIPBOARD = 122,
    IDI_FOLDER_TOOL = 124,
    IDI_SPINNER_1 = 127,
    IDI_SPINNER_2 = 128,
    IDI_SPINNER_3 = 129,
    IDI_SPINNER_4 = 130,
    IDI_SERVER_MISSING = 131,
    IDI_LIGHT_GREY = 132,
    IDI_CLIPBOARD_LIST = 133,
};

enum MenuId : int32_t
{
    IDM_EXIT = 40001,
    IDM_DOCUMENTATION = 40002,
    IDM_ABOUT = 40003,
    IDM_RUN_AT_LOGIN = 40005,
    IDM_SUPPORT_FORUM = 40006,
    IDM_LAUNCHER_SETTINGS = 40007,
};

enum TimerId : int32_t
{
    IDT_REFRESH = 0,
    IDT_SUPERVISOR = 1,
};

// Notification codes passed to OnCommand next to the control id; the values are those of Win32.
enum NotifyCode : int32_t
{
    BN_CLICKED = 0,
    STN_CLICKED = 0,   // a click on a label that notifies
    MENU_SELECTED = 0, // a menu command carries code 0
    CBN_SELCHANGE = 1,
    EN_CHANGE = 0x0300,
};

// Message box types and answers; the values are those of Win32 so logged answers read the same.
enum MessageBoxType : uint32_t
{
    MB_OK = 0x00,
    MB_OKCANCEL = 0x01,
    MB_YESNOCANCEL = 0x03,
    MB_YESNO = 0x04,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_TYPEMASK = 0x0F,
    MB_ICONMASK = 0xF0,
};

enum MessageBoxAnswer : int32_t
{
    IDNONE = 0, // no box was shown
    IDOK = 1,
    IDCANCEL = 2,
    IDYES = 6,
    IDNO = 7,
};

// How a control follows a change of the window's client size.
enum AnchorFlags : uint32_t
{
    ANCHOR_MoveRight = 1,
    ANCHOR_MoveDown = 2,
    ANCHOR_GrowWidth = 4,
    ANCHOR_GrowHeight = 8,
};
