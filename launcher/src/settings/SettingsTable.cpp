/*
 * Declares in one table every setting the launcher edits. Each row gives the field it lives in,
 * its control, file, section and key, and its type, default, load rule and form check.
 * GetSettingsTable hands the rows to the loading, copying and writing code, which walks them in
 * table order, so the order inside each file matters. The small helpers those rows need sit here
 * too: region names, the address check, path conversion, the picker conversion and the choice of
 * document for a file.
 */
#include "SettingsTable.h"

#include <arpa/inet.h>

#include <algorithm>

#include "toolbox/PickerTime.h"
#include "toolbox/ResourceIds.h"

#include "Tovrin.h"

namespace
{

// Turns a pointer to a data member into a plain function, so every row holds the same kind of
// accessor. FieldOf<&Tovrin::m_GamePort> returns a pointer to that launcher's game port.
template <auto Member> SettingField FieldOf(Tovrin& launcher)
{
    return &(launcher.*Member);
}
// Array elements get their own accessors, one instantiation per index.
template <size_t Index> SettingField WarningMessage(Tovrin& launcher)
{
    return &launcher.m_WarningMessages[Index];
}
template <size_t Index> SettingField WarningDelay(Tovrin& launcher)
{
    return &launcher.m_WarningDelays[Index];
}

using enum SettingControl;
using enum SettingType;
using enum LoadRule;
constexpr SettingFile e_EngineIni = SettingFile::e_Engine;
constexpr SettingFile e_ServerSettingsIni = SettingFile::e_ServerSettings;
constexpr SettingFile e_GameIni = SettingFile::e_Game;

// Section names carry their brackets, because the header search matches the whole header as it
// appears on its line.
constexpr const char* c_OnlineSubsystem = "[OnlineSubsystem]";
constexpr const char* c_ServerSettings = "[ServerSettings]";
constexpr const char* c_RconPlugin = "[RconPlugin]";

constexpr SettingCheck NoCheck()
{
    return SettingCheck{};
}
// Puts errorBelow in the error-minimum slot and warnBelow in the warning-minimum slot, leaving
// both maxima 0. The admin password row uses 5 and 10.
constexpr SettingCheck Length(int32_t indicator, int64_t errorBelow, int64_t warnBelow)
{
    return SettingCheck{CheckRule::e_Length, indicator, errorBelow, 0, warnBelow, 0};
}
constexpr SettingCheck Range(int32_t indicator, int64_t errorMin, int64_t errorMax, int64_t warnMin,
                             int64_t warnMax)
{
    return SettingCheck{CheckRule::e_Range, indicator, errorMin, errorMax, warnMin, warnMax};
}
// The short form has no indicator and uses the error range as its warning range, so it can only
// flag errors. Range(1, 65534) allows 1 through 65534.
constexpr SettingCheck Range(int64_t errorMin, int64_t errorMax)
{
    return Range(0, errorMin, errorMax, errorMin, errorMax);
}
// The upper bound for counts that have no real limit, such as backup days.
constexpr int64_t c_NoLimit = INT32_MAX;

// Row order counts. In Engine.ini the game port comes before the query port, and the multihome
// flag before its address, as the load rules expect. The game port stops at 65534 because the raw
// UDP port is one above it. Time defaults are seconds: 21600 is six hours, 7200 two hours, and the
// warning delays 600, 300 and 120 are ten, five and two minutes.
const SettingRow s_SettingsTable[] = {
    // Engine.ini
    {FieldOf<&Tovrin::m_ServerName>, IDC_SERVER_NAME, e_Edit, e_EngineIni, c_OnlineSubsystem, "ServerName",
     e_String, 0, e_AsRead, Length(IDC_SERVER_NAME_INDICATOR, 1, 10)},
    {FieldOf<&Tovrin::m_ServerPassword>, IDC_SERVER_PASSWORD, e_Edit, e_EngineIni, c_OnlineSubsystem,
     "ServerPassword", e_String, 0, e_AsRead, Length(IDC_SERVER_PASSWORD_INDICATOR, 0, 10)},
    {FieldOf<&Tovrin::m_GamePort>, IDC_GAME_PORT, e_Edit, e_EngineIni, "[URL]", "Port", e_Integer, 7777,
     e_GamePort, Range(1, 65534)},
    {FieldOf<&Tovrin::m_QueryPort>, IDC_QUERY_PORT, e_Edit, e_EngineIni, "[OnlineSubsystemSteam]",
     "GameServerQueryPort", e_Integer, 27015, e_QueryPort,
     SettingCheck{CheckRule::e_QueryPort, 0, 1, 65535, 1, 65535}},
    {FieldOf<&Tovrin::m_MultihomeEnabled>, IDC_MULTIHOME, e_Check, e_EngineIni, c_OnlineSubsystem,
     "TovrinMultihomeEnabled", e_Bool, 0, e_Multihome, NoCheck()},
    {FieldOf<&Tovrin::m_MultihomeIp>, IDC_MULTIHOME_IP, e_Edit, e_EngineIni, c_OnlineSubsystem,
     "TovrinMultihomeIP", e_String, 0, e_MultihomeIp,
     SettingCheck{CheckRule::e_Multihome, IDC_MULTIHOME_INDICATOR}},
    {FieldOf<&Tovrin::m_MaxTickRate>, IDC_MAX_TICK_RATE, e_Edit, e_EngineIni,
     "[/Script/OnlineSubsystemUtils.IpNetDriver]", "NetServerMaxTickRate", e_Integer, 30, e_Unsigned,
     Range(IDC_MAX_TICK_RATE_INDICATOR, 1, 1000, 20, 50)},
    // ServerSettings.ini
    {FieldOf<&Tovrin::m_AdminPassword>, IDC_ADMIN_PASSWORD, e_Edit, e_ServerSettingsIni, c_ServerSettings,
     "AdminPassword", e_String, 0, e_AsRead, Length(IDC_ADMIN_PASSWORD_INDICATOR, 5, 10)},
    {FieldOf<&Tovrin::m_Branch>, IDC_BRANCH_DEFAULT, e_Radio, e_ServerSettingsIni, c_ServerSettings,
     "TovrinSteamBranch", e_String, 0, e_Branch, NoCheck()},
    {FieldOf<&Tovrin::m_ServerRegion>, IDC_REGION, e_Combo, e_ServerSettingsIni, c_ServerSettings,
     "serverRegion", e_Integer, 0, e_Region, NoCheck()},
    {FieldOf<&Tovrin::m_ModList>, IDC_MOD_LIST, e_Edit, e_ServerSettingsIni, c_ServerSettings,
     "TovrinModList", e_String, 0, e_AsRead, SettingCheck{CheckRule::e_ModList, IDC_MOD_LIST_INDICATOR}},
    {FieldOf<&Tovrin::m_RestartDaily>, IDC_RESTART_DAILY, e_Check, e_ServerSettingsIni, c_ServerSettings,
     "TovrinAutoRestartEnabled", e_Bool, 0, e_Flag, NoCheck()},
    {FieldOf<&Tovrin::m_StartIfNotRunning>, IDC_START_IF_NOT_RUNNING, e_Check, e_ServerSettingsIni,
     c_ServerSettings, "TovrinStartIfNotRunningEnabled", e_Bool, 0, e_Flag, NoCheck()},
    {FieldOf<&Tovrin::m_RestartTime>, IDC_RESTART_TIME, e_Picker, e_ServerSettingsIni, c_ServerSettings,
     "TovrinAutoRestartTime", e_Time, 21600, e_Seconds, NoCheck()},
    {FieldOf<&Tovrin::m_MinimumUptime>, IDC_MINIMUM_UPTIME, e_Picker, e_ServerSettingsIni, c_ServerSettings,
     "TovrinAutoRestartMinimumUpTime", e_Time, 7200, e_Seconds, NoCheck()},
    {FieldOf<&Tovrin::m_BackupOnShutdown>, IDC_BACKUP_ON_SHUTDOWN, e_Check, e_ServerSettingsIni,
     c_ServerSettings, "TovrinBackupEnabled", e_Bool, 0, e_Flag, NoCheck()},
    {FieldOf<&Tovrin::m_BackupFolder>, IDC_BACKUP_FOLDER, e_Edit, e_ServerSettingsIni, c_ServerSettings,
     "TovrinBackupPath", e_Path, 0, e_NativePath, NoCheck()},
    {FieldOf<&Tovrin::m_LimitBackups>, IDC_BACKUP_LIMIT, e_Check, e_ServerSettingsIni, c_ServerSettings,
     "TovrinBackupTrimmingEnabled", e_Bool, 0, e_Flag, NoCheck()},
    {FieldOf<&Tovrin::m_BackupDays>, IDC_BACKUP_DAYS, e_Edit, e_ServerSettingsIni, c_ServerSettings,
     "TovrinBackupTrimmingLimit", e_Integer, 7, e_PositiveCount, Range(1, c_NoLimit)},
    {FieldOf<&Tovrin::m_StartupScriptEnabled>, IDC_RUN_STARTUP_SCRIPT, e_Check, e_ServerSettingsIni,
     c_ServerSettings, "TovrinScriptEnabled", e_Bool, 0, e_Flag, NoCheck()},
    {FieldOf<&Tovrin::m_StartupScript>, IDC_STARTUP_SCRIPT, e_Edit, e_ServerSettingsIni, c_ServerSettings,
     "TovrinScriptPath", e_Path, 0, e_NativePath, NoCheck()},
    {WarningMessage<0>, IDC_WARNING_MESSAGE_1, e_Edit, e_ServerSettingsIni, c_ServerSettings,
     "TovrinAutoRestartWarningMessage1", e_String, 0, e_AsRead, NoCheck()},
    {WarningMessage<1>, IDC_WARNING_MESSAGE_2, e_Edit, e_ServerSettingsIni, c_ServerSettings,
     "TovrinAutoRestartWarningMessage2", e_String, 0, e_AsRead, NoCheck()},
    {WarningMessage<2>, IDC_WARNING_MESSAGE_3, e_Edit, e_ServerSettingsIni, c_ServerSettings,
     "TovrinAutoRestartWarningMessage3", e_String, 0, e_AsRead, NoCheck()},
    {WarningDelay<0>, IDC_WARNING_DELAY_1, e_Picker, e_ServerSettingsIni, c_ServerSettings,
     "TovrinAutoRestartWarningDelay1", e_Time, 600, e_Seconds, NoCheck()},
    {WarningDelay<1>, IDC_WARNING_DELAY_2, e_Picker, e_ServerSettingsIni, c_ServerSettings,
     "TovrinAutoRestartWarningDelay2", e_Time, 300, e_Seconds, NoCheck()},
    {WarningDelay<2>, IDC_WARNING_DELAY_3, e_Picker, e_ServerSettingsIni, c_ServerSettings,
     "TovrinAutoRestartWarningDelay3", e_Time, 120, e_Seconds, NoCheck()},
    {FieldOf<&Tovrin::m_NoAutoUpdate>, IDC_NO_AUTO_UPDATE, e_Check, e_ServerSettingsIni, c_ServerSettings,
     "TovrinSteamCMDDisabled", e_Bool, 0, e_Flag, NoCheck()},
    {FieldOf<&Tovrin::m_BattlEye>, IDC_BATTLEYE, e_Check, e_ServerSettingsIni, c_ServerSettings,
     "IsBattlEyeEnabled", e_Bool, 0, e_Flag, NoCheck()},
    {FieldOf<&Tovrin::m_Vac>, IDC_VAC, e_Check, e_ServerSettingsIni, c_ServerSettings, "IsVACEnabled", e_Bool,
     0, e_Flag, NoCheck()},
    // Game.ini
    {FieldOf<&Tovrin::m_MaxPlayers>, IDC_MAX_PLAYERS, e_Edit, e_GameIni, "[/Script/Engine.GameSession]",
     "MaxPlayers", e_Integer, 30, e_PlayerCount, Range(IDC_MAX_PLAYERS_INDICATOR, 1, 70, 1, 30)},
    {FieldOf<&Tovrin::m_RconEnabled>, IDC_RCON_ENABLED, e_Check, e_GameIni, c_RconPlugin, "RconEnabled",
     e_Bool, 0, e_Flag, NoCheck()},
    {FieldOf<&Tovrin::m_RconPort>, IDC_RCON_PORT, e_Edit, e_GameIni, c_RconPlugin, "RconPort", e_Integer,
     25575, e_Unsigned, Range(1, 65535)},
    {FieldOf<&Tovrin::m_RconPassword>, IDC_RCON_PASSWORD, e_Edit, e_GameIni, c_RconPlugin, "RconPassword",
     e_String, 0, e_AsRead, NoCheck()},
    {FieldOf<&Tovrin::m_RconMaxKarma>, IDC_RCON_KARMA, e_Edit, e_GameIni, c_RconPlugin, "RconMaxKarma",
     e_Integer, 60, e_Unsigned, NoCheck()},
};

// The index into this list is the number stored as serverRegion; loading clamps stored values to 0
// through 5.
constexpr const char* s_RegionNames[] = {"0 - Europe",    "1 - North America", "2 - Asia",
                                         "3 - Australia", "4 - South America", "5 - Japan"};

// With the native separator also '/', ToStoredPath and FromStoredPath return paths unchanged here.
constexpr char c_NativeSeparator = '/';

} // namespace

std::span<const SettingRow> GetSettingsTable()
{
    return s_SettingsTable;
}

const SettingRow* FindSettingRow(int32_t controlId)
{
    // Linear search that returns the first row with the control id, or nullptr when there is none.
    // The branch row is found by IDC_BRANCH_DEFAULT.
    auto row =
        std::find_if(std::begin(s_SettingsTable), std::end(s_SettingsTable),
                     [controlId](const SettingRow& candidate) { return candidate.m_ControlId == controlId; });
    return row == std::end(s_SettingsTable) ? nullptr : &*row;
}

std::span<const char* const> GetRegionNames()
{
    return s_RegionNames;
}

nrv::Timestamp SecondsToPickerTime(uint64_t seconds)
{
    return nrv::PickerTimeOfDay(seconds);
}

bool IsValidIpv4Address(const nrv::String& text)
{
    in_addr parsed{};
    // inet_pton returns 1 only for a dotted-decimal IPv4 address, so empty text, host names and
    // IPv6 addresses are all refused.
    return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

nrv::String ToStoredPath(nrv::String path)
{
    std::replace(path.begin(), path.end(), c_NativeSeparator, '/');
    return path;
}

nrv::String FromStoredPath(nrv::String path)
{
    std::replace(path.begin(), path.end(), '/', c_NativeSeparator);
    return path;
}

IniDocument& GetSettingDocument(Tovrin& launcher, SettingFile file)
{
    // e_Game, and any value outside the enum, both give the Game.ini document.
    switch (file)
    {
    case SettingFile::e_Engine:
        return launcher.m_EngineIni;
    case SettingFile::e_ServerSettings:
        return launcher.m_ServerSettingsIni;
    case SettingFile::e_Game:
        break;
    }
    return launcher.m_GameIni;
}
