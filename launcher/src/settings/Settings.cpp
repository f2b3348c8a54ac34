#include <algorithm>

#include "nrv/Log.h"
#include "toolbox/ResourceIds.h"

#include "SettingsTable.h"
#include "Tovrin.h"

namespace
{

constexpr SettingFile c_FileOrder[] = {SettingFile::e_Engine, SettingFile::e_ServerSettings,
                                       SettingFile::e_Game};
constexpr const char* c_TestLiveBranch = "testlive";

} // namespace

// Creation of the window: the object's initial values, before any file has been read.
void Tovrin::InitializeSettingsControls()
{
    SetControlTextFormat(IDC_GAME_PORT, "%u", m_GamePort);
    SetControlTextFormat(IDC_RAW_UDP_PORT, "%u", m_RawUdpPort);
    SetControlTextFormat(IDC_QUERY_PORT, "%u", m_QueryPort);
    SetControlTextFormat(IDC_MAX_PLAYERS, "%d", m_MaxPlayers);
    SetControlTextFormat(IDC_MAX_TICK_RATE, "%d", m_MaxTickRate);
    SetControlTextFormat(IDC_RCON_PORT, "%u", m_RconPort);
    // Left empty, the karma field would differ from the object and a first save would store 0.
    SetControlTextFormat(IDC_RCON_KARMA, "%d", m_RconMaxKarma);
    SetControlTextFormat(IDC_BACKUP_DAYS, "%lld",
                         static_cast<long long>(FindSettingRow(IDC_BACKUP_DAYS)->m_Default));

    ComboReset(IDC_REGION);
    for (const char* name : GetRegionNames())
        ComboAddString(IDC_REGION, name);
    ComboSetCurSel(IDC_REGION, m_ServerRegion);

    for (int32_t id : {IDC_WARNING_DELAY_1, IDC_WARNING_DELAY_2, IDC_WARNING_DELAY_3})
        SetPickerFormat(id, "HH:mm");
    for (const SettingRow& row : GetSettingsTable())
    {
        if (row.m_Control == SettingControl::e_Picker)
            SetPickerValue(row.m_ControlId, SecondsToPickerTime(static_cast<uint64_t>(row.m_Default)));
    }
    SetChecked(IDC_BRANCH_DEFAULT, true);
    SetChecked(IDC_BRANCH_TESTLIVE, false);
}

bool Tovrin::LoadSettings()
{
    return LoadSettingsFiles(false);
}

bool Tovrin::LoadSettingsFiles(bool keepOwnWrites)
{
    bool loaded = false;
    for (SettingFile file : c_FileOrder)
    {
        IniDocument& document = GetSettingDocument(*this, file);
        if (keepOwnWrites && document.IsOwnLastWrite())
            continue;
        // An unchanged or unreadable file leaves its settings as they are.
        if (!document.Reload())
            continue;
        for (const SettingRow& row : GetSettingsTable())
        {
            if (row.m_File == file)
                LoadSettingRow(*this, row);
        }
        loaded = true;
    }
    return loaded;
}

bool Tovrin::SaveSettings()
{
    for (const SettingRow& row : GetSettingsTable())
        CopySettingFromWindow(*this, row);
    String branch = IsChecked(IDC_BRANCH_DEFAULT) ? String() : String(c_TestLiveBranch);
    bool branchChanged = branch != m_Branch;
    m_Branch = branch;
    m_ValidateOnce = IsChecked(IDC_VALIDATE);
    bool runSteamCmd = branchChanged || m_ValidateOnce;

    // A file changed on disk since it was read wins over the window for its own settings. Our own last save is no
    // such change: reading it back here would throw away what the operator typed since.
    LoadSettingsFiles(true);
    for (const SettingRow& row : GetSettingsTable())
        WriteSettingRow(*this, row);
    bool saved = true;
    for (SettingFile file : c_FileOrder)
        saved = GetSettingDocument(*this, file).Save() && saved;
    if (!saved)
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Failed saving the settings");
    bool steamCmdStarted = !runSteamCmd || RunSteamCmd();
    return saved && steamCmdStarted;
}
