/*
 * Holds the fixed description of the main window: its bounds, font, icon and caption, the
 * decorative statics, the interactive controls with their dialog-unit rectangles, flags and short
 * descriptions, the icon resources and the menu rows. The accessors hand these tables out as spans
 * over namespace-scope arrays, and the Find functions search them linearly by id. GetMainTabOrder
 * derives a keyboard order from geometry alone. It sorts the group boxes row by row, puts each
 * focusable control in the first box holding its top left corner, and then sorts each box's
 * members the same way.
 */
#include "toolbox/ControlTable.h"

#include <algorithm>
#include <array>

namespace nrv
{
namespace
{

using K = ControlKind;

// Labels and pickers get separate names so each table entry reads by purpose, though both resolve
// to the same right-aligned flag.
constexpr uint32_t c_RightLabel = CTLFLAG_RightAligned;
constexpr uint32_t c_Picker = CTLFLAG_RightAligned;

// Window bounds of 702 by 342 dialog units, followed by the dialog font face and size, the window
// icon and the caption that HeadlessBackend copies into its title.
const WindowSpec s_MainWindow{{0, 0, 702, 342}, "MS Shell Dlg", 8, IDI_APPLICATION_ICON, "Tovrin"};

// Every entry shares IDC_STATIC, so none can be looked up by id. The group box rectangles here are
// what GetMainTabOrder uses to cluster controls. The two lines are one dialog unit thick.
const ControlSpec s_Statics[] = {
    {IDC_STATIC, K::e_GroupBox, "Server Settings", {6, 18, 354, 132}, 0, ""},
    {IDC_STATIC, K::e_GroupBox, "Network Configuration", {366, 16, 330, 108}, 0, ""},
    {IDC_STATIC, K::e_GroupBox, "Automatic Restart", {366, 126, 126, 66}, 0, ""},
    {IDC_STATIC, K::e_GroupBox, "Warning Messages", {498, 126, 198, 66}, 0, ""},
    {IDC_STATIC, K::e_GroupBox, "Remote Console (RCon)", {6, 150, 354, 42}, 0, ""},
    {IDC_STATIC, K::e_GroupBox, "Anti-Cheat", {6, 192, 54, 45}, 0, ""},
    {IDC_STATIC, K::e_GroupBox, "Backup and Automation", {66, 192, 630, 45}, 0, ""},
    {IDC_STATIC, K::e_Label, "Server Name", {15, 59, 42, 8}, c_RightLabel, ""},
    {IDC_STATIC, K::e_Label, "Server Password", {15, 75, 55, 8}, c_RightLabel, ""},
    {IDC_STATIC, K::e_Label, "Admin Password", {15, 94, 53, 8}, c_RightLabel, ""},
    {IDC_STATIC, K::e_Label, "Mod List", {15, 114, 27, 8}, c_RightLabel, ""},
    {IDC_STATIC, K::e_Label, "Maximum Player Count", {113, 132, 77, 8}, c_RightLabel, ""},
    {IDC_STATIC, K::e_Label, "Maximum Tick Rate", {247, 132, 64, 8}, c_RightLabel, ""},
    {IDC_STATIC, K::e_Label, "Password", {72, 160, 41, 8}, c_RightLabel, ""},
    {IDC_STATIC, K::e_Label, "Maximum Karma", {252, 160, 66, 8}, c_RightLabel, ""},
    {IDC_STATIC, K::e_Label, "Game Client Port", {372, 48, 60, 8}, 0, ""},
    {IDC_STATIC, K::e_Label, "Raw UDP Port", {372, 67, 60, 8}, 0, ""},
    {IDC_STATIC, K::e_Label, "Steam Query Port", {372, 84, 60, 8}, 0, ""},
    {IDC_STATIC, K::e_Label, "Rcon Port", {372, 103, 60, 8}, 0, ""},
    {IDC_STATIC, K::e_Label, "days", {674, 203, 17, 8}, 0, ""},
    {IDC_STATIC, K::e_HorizontalLine, "", {12, 53, 342, 1}, 0, ""},
    {IDC_STATIC, K::e_VerticalLine, "", {498, 46, 1, 70}, 0, ""},
};

// Each entry is id, kind, text, rectangle (x, y, width, height), flags and a short description.
// Ids must be unique because FindById returns the first match. Radio buttons of one group must sit
// in consecutive entries, with the first flagged CTLFLAG_GroupStart, because
// HeadlessBackend::UntickRadioGroup walks this array by position. Entry order also breaks ties in
// the stable sorts of GetMainTabOrder.
const ControlSpec s_Controls[] = {
    {IDC_VERSION,
     K::e_Label,
     "Version:",
     {6, 3, 690, 8},
     CTLFLAG_Centred | CTLFLAG_Notify | CTLFLAG_PathEllipsis,
     "server version line; a click copies the version"},
    {IDC_SHOW_GAME_LOG,
     K::e_IconButton,
     "",
     {7, 294, 23, 24},
     0,
     "show the game log file in the file manager"},
    {IDC_START_STOP,
     K::e_IconButton,
     "",
     {642, 258, 55, 48},
     0,
     "start or stop the server; icon shows its state"},
    {IDC_SHOW_CONFIG, K::e_IconButton, "", {7, 270, 23, 24}, 0, "show Engine.ini in the file manager"},
    {IDC_SAVE, K::e_Button, "Save Changes", {642, 240, 54, 14}, 0, "save the settings"},
    {IDC_EXTERNAL_IP, K::e_Label, "External IP:", {529, 67, 138, 8}, 0, "external address"},
    {IDC_MULTIHOME_IP, K::e_Edit, "", {612, 46, 61, 12}, 0, "multihome address"},
    {IDC_MAC_ADDRESS,
     K::e_Label,
     "MAC/Hardware address:",
     {528, 86, 144, 8},
     0,
     "hardware address of the adapter"},
    {IDC_SERVER_NAME, K::e_Edit, "", {96, 58, 241, 12}, 0, "server name"},
    {IDC_SERVER_PASSWORD, K::e_Edit, "", {96, 75, 241, 12}, CTLFLAG_Password, "server password"},
    {IDC_ADMIN_PASSWORD, K::e_Edit, "", {96, 94, 241, 12}, CTLFLAG_Password, "admin password"},
    {IDC_SELECT_ADAPTER,
     K::e_IconButton,
     "Select",
     {660, 27, 30, 14},
     CTLFLAG_NoIcon,
     "take the selected adapter's address as multihome address"},
    {IDC_GAME_PORT, K::e_Edit, "", {438, 46, 36, 12}, 0, "game client port"},
    {IDC_RAW_UDP_PORT, K::e_Edit, "", {438, 64, 36, 12}, CTLFLAG_ReadOnly, "raw UDP port (game port + 1)"},
    {IDC_QUERY_PORT, K::e_Edit, "", {438, 83, 36, 12}, 0, "Steam query port"},
    {IDC_RESTART, K::e_Button, "Restart", {642, 310, 54, 14}, 0, "restart the running server"},
    {IDC_BACKUP_FOLDER, K::e_Edit, "", {168, 202, 406, 12}, 0, "backup folder"},
    {IDC_BROWSE_BACKUP, K::e_Button, "...", {577, 201, 18, 14}, 0, "browse for the backup folder"},
    {IDC_GAME_LOG,
     K::e_LogView,
     "",
     {34, 240, 602, 84},
     CTLFLAG_MultiLine | CTLFLAG_ReadOnly | CTLFLAG_VerticalScroll,
     "game log view"},
    {IDC_STATUS_BAR, K::e_StatusBar, "", {0, 330, 702, 12}, 0, "status panel"},
    {IDC_SERVER_NAME_INDICATOR, K::e_Icon, "", {343, 58, 20, 20}, 0, "indicator of the server name"},
    {IDC_SERVER_PASSWORD_INDICATOR, K::e_Icon, "", {343, 75, 20, 20}, 0, "indicator of the server password"},
    {IDC_ADMIN_PASSWORD_INDICATOR, K::e_Icon, "", {343, 94, 20, 20}, 0, "indicator of the admin password"},
    {IDC_TEST_PORTS, K::e_Button, "Test Port Accessibility", {522, 106, 86, 14}, 0, "run the port tests"},
    {IDC_ADAPTERS, K::e_Combo, "", {390, 28, 264, 30}, 0, "network adapter addresses"},
    {IDC_GAME_PORT_RESULT, K::e_Icon, "", {478, 46, 20, 20}, 0, "test result of the game port"},
    {IDC_RAW_UDP_PORT_RESULT, K::e_Icon, "", {478, 64, 20, 20}, 0, "test result of the raw UDP port"},
    {IDC_QUERY_PORT_RESULT, K::e_Icon, "", {478, 83, 20, 20}, 0, "test result of the query port"},
    {IDC_COPY_EXTERNAL_IP, K::e_IconButton, "", {510, 65, 14, 14}, 0, "copy the external address"},
    {IDC_REFRESH_NETWORK,
     K::e_Button,
     "Refresh Information",
     {612, 106, 78, 14},
     0,
     "refresh adapters and external address"},
    {IDC_COPY_SERVER_NAME, K::e_IconButton, "", {78, 56, 14, 14}, 0, "copy the server name"},
    {IDC_COPY_SERVER_PASSWORD, K::e_IconButton, "", {78, 75, 14, 14}, 0, "copy the server password"},
    {IDC_COPY_ADMIN_PASSWORD, K::e_IconButton, "", {78, 93, 14, 14}, 0, "copy the admin password"},
    {IDC_COPY_MAC_ADDRESS, K::e_IconButton, "", {510, 83, 14, 14}, 0, "copy the hardware address"},
    {IDC_REGION, K::e_Combo, "", {18, 132, 75, 30}, 0, "server region"},
    {IDC_MAX_PLAYERS, K::e_Edit, "", {192, 130, 22, 12}, 0, "maximum player count"},
    {IDC_MAX_PLAYERS_INDICATOR, K::e_Icon, "", {221, 130, 20, 20}, 0, "indicator of the player count"},
    {IDC_RCON_PORT, K::e_Edit, "", {438, 102, 36, 12}, 0, "RCon port"},
    {IDC_BRANCH_DEFAULT,
     K::e_Radio,
     "Use the Default branch (Stable Release)",
     {12, 28, 150, 10},
     CTLFLAG_GroupStart,
     "default branch"},
    {IDC_BRANCH_TESTLIVE,
     K::e_Radio,
     "Use TestLive branch (Bleeding Edge)",
     {12, 40, 138, 10},
     0,
     "TestLive branch"},
    {IDC_COPY_SERVER_INFO, K::e_IconButton, "", {7, 240, 23, 24}, 0, "copy the server information block"},
    {IDC_VALIDATE,
     K::e_Check,
     "Validate Server Installation At Launch",
     {173, 41, 145, 10},
     0,
     "validate at the next SteamCMD run"},
    {IDC_COPY_ADAPTER_IP, K::e_IconButton, "", {372, 27, 14, 14}, 0, "copy the selected adapter's address"},
    {IDC_COPY_MOD_LIST, K::e_IconButton, "", {78, 112, 14, 14}, 0, "copy the mod list"},
    {IDC_MOD_LIST, K::e_Edit, "", {96, 113, 241, 12}, 0, "mod list; pastes are filtered"},
    {IDC_MOD_LIST_INDICATOR, K::e_Icon, "", {343, 112, 20, 20}, 0, "indicator of the mod list"},
    {IDC_MULTIHOME_INDICATOR, K::e_Icon, "", {677, 46, 20, 20}, 0, "indicator of the multihome address"},
    {IDC_MULTIHOME, K::e_Check, "Multihome", {564, 47, 43, 10}, CTLFLAG_TextLeft, "multihome enabled"},
    {IDC_MAX_TICK_RATE, K::e_Edit, "", {316, 130, 20, 12}, 0, "maximum tick rate"},
    {IDC_RESTART_DAILY, K::e_Check, "Restart daily at", {372, 140, 66, 10}, 0, "daily restart"},
    {IDC_MAX_TICK_RATE_INDICATOR, K::e_Icon, "", {343, 130, 20, 20}, 0, "indicator of the tick rate"},
    {IDC_RESTART_TIME, K::e_Picker, "", {438, 138, 48, 15}, c_Picker, "restart time of day"},
    {IDC_STARTUP_SCRIPT, K::e_Edit, "", {168, 219, 498, 12}, 0, "startup script command line"},
    {IDC_MINIMUM_UPTIME_LABEL, K::e_Label, "Minimum uptime", {378, 159, 49, 8}, 0, ""},
    {IDC_MINIMUM_UPTIME, K::e_Picker, "", {438, 156, 48, 15}, c_Picker, "minimum uptime"},
    {IDC_RCON_PORT_RESULT, K::e_Icon, "", {478, 102, 20, 20}, 0, "test result of the RCon port"},
    {IDC_BROWSE_SCRIPT, K::e_Button, "...", {672, 218, 18, 14}, 0, "browse for the startup script"},
    {IDC_RCON_KARMA, K::e_Edit, "", {327, 159, 26, 12}, 0, "RCon maximum karma"},
    {IDC_RCON_ENABLED, K::e_Check, "Enable Rcon", {12, 160, 59, 10}, 0, "RCon enabled"},
    {IDC_RCON_PASSWORD, K::e_Edit, "", {138, 158, 96, 12}, CTLFLAG_Password, "RCon password"},
    {IDC_COPY_RCON_PASSWORD, K::e_IconButton, "", {120, 157, 14, 14}, 0, "copy the RCon password"},
    {IDC_BROADCAST_TEXT, K::e_Edit, "", {60, 175, 294, 12}, 0, "message to broadcast"},
    {IDC_BROADCAST, K::e_Button, "Broadcast", {12, 174, 42, 14}, 0, "send the message through RCon"},
    {IDC_WARNING_MESSAGE_1, K::e_Edit, "", {540, 139, 150, 12}, 0, "first warning message"},
    {IDC_BACKUP_DAYS, K::e_Edit, "", {644, 202, 26, 12}, 0, "backup limit in days"},
    {IDC_WARNING_MESSAGE_2, K::e_Edit, "", {540, 157, 150, 12}, 0, "second warning message"},
    {IDC_WARNING_MESSAGE_3, K::e_Edit, "", {540, 175, 150, 12}, 0, "third warning message"},
    {IDC_WARNING_DELAY_1, K::e_Picker, "", {504, 138, 36, 15}, c_Picker, "first warning lead time"},
    {IDC_BACKUP_LIMIT, K::e_Check, "Limit to", {605, 203, 36, 10}, 0, "limit the backups"},
    {IDC_BACKUP_ON_SHUTDOWN, K::e_Check, "On Shutdown Backup To", {72, 204, 94, 10}, 0, "backup on shutdown"},
    {IDC_RUN_STARTUP_SCRIPT,
     K::e_Check,
     "On Startup Execute",
     {72, 221, 79, 10},
     0,
     "run the startup script"},
    {IDC_WARNING_DELAY_2, K::e_Picker, "", {504, 156, 36, 15}, c_Picker, "second warning lead time"},
    {IDC_WARNING_DELAY_3, K::e_Picker, "", {504, 174, 36, 15}, c_Picker, "third warning lead time"},
    {IDC_START_IF_NOT_RUNNING,
     K::e_Check,
     "Start server if not running",
     {372, 176, 114, 10},
     0,
     "auto-start"},
    {IDC_NO_AUTO_UPDATE,
     K::e_Check,
     "Don't auto-update Server and Mods",
     {173, 27, 181, 10},
     0,
     "skip SteamCMD updates"},
    {IDC_BATTLEYE, K::e_Check, "BattlEye", {12, 204, 43, 10}, 0, "BattlEye"},
    {IDC_VAC, K::e_Check, "VAC", {12, 222, 29, 10}, 0, "VAC"},
};

// Maps each icon id to its resource name. IDI_NONE has no row, and FindIcon filters it before
// searching.
const IconSpec s_Icons[] = {
    {IDI_APPLICATION_ICON, "application"},  {IDI_BUTTON_IDLE, "button-idle"},
    {IDI_BUTTON_STOPPING, "button-stop"},   {IDI_MONITOR, "monitor-graph"},
    {IDI_CALENDAR, "calendar-clock"},       {IDI_INFORMATION, "information"},
    {IDI_LIGHT_GREEN, "light-green"},       {IDI_LIGHT_RED, "light-red"},
    {IDI_LIGHT_YELLOW, "light-yellow"},     {IDI_FOLDER_DOCUMENT, "folder-document"},
    {IDI_SWITCH_STOPPED, "switch-stopped"}, {IDI_SWITCH_RUNNING, "switch-running"},
    {IDI_CLIPBOARD, "clipboard"},           {IDI_FOLDER_TOOL, "folder-tool"},
    {IDI_SPINNER_1, "spinner-1"},           {IDI_SPINNER_2, "spinner-2"},
    {IDI_SPINNER_3, "spinner-3"},           {IDI_SPINNER_4, "spinner-4"},
    {IDI_SERVER_MISSING, "server-missing"}, {IDI_LIGHT_GREY, "light-grey"},
    {IDI_CLIPBOARD_LIST, "clipboard-list"},
};

// Each row names its top-level menu first. The separator carries id 0, and FindMenuItem refuses id
// 0, so a lookup never lands on it.
const MenuItemSpec s_Menu[] = {
    {"File", IDM_EXIT, "Exit", MenuItemKind::e_Command},
    {"Preferences", IDM_LAUNCHER_SETTINGS, "Launcher settings...", MenuItemKind::e_Command},
    {"Preferences", IDM_RUN_AT_LOGIN, "Launch program on login", MenuItemKind::e_CheckCommand},
    {"Help", IDM_DOCUMENTATION, "Documentation", MenuItemKind::e_Command},
    {"Help", IDM_SUPPORT_FORUM, "Support forum thread", MenuItemKind::e_Command},
    {"Help", 0, "", MenuItemKind::e_Separator},
    {"Help", IDM_ABOUT, "About Tovrin", MenuItemKind::e_Command},
};

// Linear search over a table that has an m_Id member. It returns a pointer to the first matching
// entry, or nullptr when none matches. Because the tables are static arrays, the pointer stays
// valid for the whole run.
template <typename T> const T* FindById(std::span<const T> table, int32_t id)
{
    auto it = std::find_if(table.begin(), table.end(), [id](const T& entry) { return entry.m_Id == id; });
    return it == table.end() ? nullptr : &*it;
}

} // namespace

const WindowSpec& GetMainWindowSpec()
{
    return s_MainWindow;
}
// The span views the static array directly, so it never dangles and its size is the entry count of
// the table.
std::span<const ControlSpec> GetMainControls()
{
    return s_Controls;
}
std::span<const ControlSpec> GetMainStatics()
{
    return s_Statics;
}
std::span<const IconSpec> GetIcons()
{
    return s_Icons;
}
std::span<const MenuItemSpec> GetMainMenu()
{
    return s_Menu;
}

// IDC_STATIC is shared by every decoration, so it never names a single control and yields nullptr
// without a search.
const ControlSpec* FindControl(int32_t id)
{
    return id == IDC_STATIC ? nullptr : FindById(GetMainControls(), id);
}

const IconSpec* FindIcon(int32_t id)
{
    return id == IDI_NONE ? nullptr : FindById(GetIcons(), id);
}

// Id 0 is the separator's id, so it is rejected rather than resolved to the separator row.
const MenuItemSpec* FindMenuItem(int32_t id)
{
    return id == 0 ? nullptr : FindById(GetMainMenu(), id);
}

// Names are listed in the order of the ControlKind values starting from 0, so this array must
// follow any change to that enum. Any value past the 14 listed names reads as "?". FindKind in
// HeadlessBackend uses this name in its warning log.
const char* GetControlKindName(ControlKind kind)
{
    static constexpr std::array<const char*, 14> s_Names = {
        "EDIT",   "CHECK", "RADIO",     "COMBO",           "PICKER",        "ICON",       "IBUTTON",
        "BUTTON", "label", "group box", "horizontal line", "vertical line", "status bar", "log view",
    };
    auto index = static_cast<size_t>(kind);
    return index < s_Names.size() ? s_Names[index] : "?";
}

// Kinds that take keyboard focus and so enter the tab order. Icons, labels, group boxes, lines and
// the status bar are left out, but the read-only log view is kept.
bool IsFocusKind(ControlKind kind)
{
    switch (kind)
    {
    case ControlKind::e_Edit:
    case ControlKind::e_Check:
    case ControlKind::e_Radio:
    case ControlKind::e_Combo:
    case ControlKind::e_Picker:
    case ControlKind::e_IconButton:
    case ControlKind::e_Button:
    case ControlKind::e_LogView:
        return true;
    default:
        return false;
    }
}

namespace
{

// Controls whose tops lie this close (in dialog units) share a row: a field, its label, its copy button and
// its indicator are placed a unit or two apart.
constexpr int32_t c_RowTolerance = 5;

// Tests only whether the inner rectangle's top left corner lies inside the outer one, with the
// right and bottom edges excluded. For example, the Server Settings box at x 6 and width 354 holds
// x from 6 through 359.
bool Contains(const DialogRect& outer, const DialogRect& inner)
{
    return inner.m_X >= outer.m_X && inner.m_Y >= outer.m_Y && inner.m_X < outer.m_X + outer.m_Width &&
           inner.m_Y < outer.m_Y + outer.m_Height;
}

// Sorts rectangles into rows from top to bottom, each row from left to right.
template <typename T, typename RectOf> void SortRowByRow(std::vector<T>& items, RectOf rectOf)
{
    // The first pass orders everything by top edge, and being stable it keeps table order among
    // equal tops.
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return rectOf(a).m_Y < rectOf(b).m_Y; });
    size_t rowStart = 0;
    while (rowStart < items.size())
    {
        // A row grows while each next item's top is within c_RowTolerance of the row's first item,
        // not of the previous item, so a slow drift of tops still starts a new row. For example,
        // tops 56, 58 and 58 (the copy button, edit field and indicator of the server name) form
        // one row, while 75 starts the next.
        size_t rowEnd = rowStart + 1;
        while (rowEnd < items.size() &&
               rectOf(items[rowEnd]).m_Y - rectOf(items[rowStart]).m_Y <= c_RowTolerance)
            ++rowEnd;
        // Within one row, items are reordered left to right, for example x 78, 96 and 343 for the
        // server name row.
        std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(rowStart),
                         items.begin() + static_cast<std::ptrdiff_t>(rowEnd),
                         [&](const T& a, const T& b) { return rectOf(a).m_X < rectOf(b).m_X; });
        rowStart = rowEnd;
    }
}

} // namespace

// The group boxes sort into Server Settings and Network (tops 18 and 16, within tolerance), then
// Automatic Restart and Warning Messages (both at 126), then Remote Console at 150, then
// Anti-Cheat and Backup (both at 192). The result holds the id of each focusable control exactly
// once, in that group order.
std::vector<int32_t> GetMainTabOrder()
{
    std::vector<DialogRect> groups;
    for (const ControlSpec& item : GetMainStatics())
        if (item.m_Kind == ControlKind::e_GroupBox)
            groups.push_back(item.m_Rect);
    SortRowByRow(groups, [](const DialogRect& rect) { return rect; });

    // Each control belongs to the first group box holding its top left corner; the rest (the log view and the
    // buttons around it) come after the groups.
    std::vector<std::vector<const ControlSpec*>> members(groups.size() + 1);
    for (const ControlSpec& control : GetMainControls())
    {
        // Non-focusable entries such as the version label and the indicator icons never enter a
        // group.
        if (!IsFocusKind(control.m_Kind))
            continue;
        // Groups are tested in sorted order, so if boxes overlapped, the earliest box in tab order
        // would claim the control. A control found in no box falls through to the extra last
        // bucket.
        size_t group = 0;
        while (group < groups.size() && !Contains(groups[group], control.m_Rect))
            ++group;
        members[group].push_back(&control);
    }
    std::vector<int32_t> order;
    // Buckets are emitted in sorted group order, with the leftover bucket last, and each bucket is
    // sorted row by row before its ids are appended.
    for (auto& area : members)
    {
        SortRowByRow(area, [](const ControlSpec* control) { return control->m_Rect; });
        for (const ControlSpec* control : area)
            order.push_back(control->m_Id);
    }
    return order;
}

} // namespace nrv
