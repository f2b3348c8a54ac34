// The form check: compares every control with its saved field, shows the indicators and answers whether there
// are unsaved changes that may be saved.
#include "FormRules.h"
#include "ModList.h"
#include "SettingsTable.h"
#include "Tovrin.h"
#include "nrv/StringUtils.h"

using nrv::StringUtils::ToInteger;

namespace
{

// The form's verdict as the steps build it.
struct FormState
{
    // Both flags only ever go from false to true; the form passes when m_Changed is set and
    // m_Invalid is not.
    bool m_Changed = false;
    bool m_Invalid = false;

    // Only an error blocks saving; warnings and neutral verdicts leave m_Invalid unchanged.
    void Note(CheckLevel level)
    {
        if (level == CheckLevel::e_Error)
            m_Invalid = true;
    }
    void ChangedIf(bool differs)
    {
        if (differs)
            m_Changed = true;
    }
};

// Every id passed here must have a row in the settings table, because the lookup's result is
// dereferenced without a check.
const SettingCheck& CheckOf(int32_t controlId)
{
    return FindSettingRow(controlId)->m_Check;
}

// A negative entry wraps around: "-1" becomes 4294967295, which fails every port and range check
// below.
uint32_t ReadUnsigned(const Tovrin& launcher, int32_t id)
{
    return static_cast<uint32_t>(ToInteger(launcher.GetControlText(id)));
}

} // namespace

// Returns whether there are unsaved changes and no errors. It also sets indicator icons, rewrites
// the raw UDP port field, resets port test results, may set m_ManuallyStopped and reschedules the
// restart, so every call has effects beyond its answer.
bool Tovrin::CheckForm()
{
    FormState form;
    // A text at error level never counts as a change, so an invalid edit alone cannot enable
    // saving.
    auto checkText = [&](int32_t id, const String& saved)
    {
        const SettingCheck& rule = CheckOf(id);
        const String text = GetControlText(id);
        const CheckLevel level =
            CheckLength(text, static_cast<size_t>(rule.m_ErrorMin), static_cast<size_t>(rule.m_WarnMin));
        SetIcon(rule.m_IndicatorId, GetIndicatorIcon(level));
        form.Note(level);
        if (level != CheckLevel::e_Error)
            form.ChangedIf(text != saved);
    };
    // With changedWhenInvalid, an out-of-range value that differs from the saved one still marks
    // the form changed; the error flag is set all the same.
    auto checkRange = [&](int32_t id, int64_t value, int64_t saved, bool changedWhenInvalid)
    {
        const SettingCheck& rule = CheckOf(id);
        const CheckLevel level =
            CheckRange(value, rule.m_ErrorMin, rule.m_ErrorMax, rule.m_WarnMin, rule.m_WarnMax);
        SetIcon(rule.m_IndicatorId, GetIndicatorIcon(level));
        form.Note(level);
        if (level != CheckLevel::e_Error || changedWhenInvalid)
            form.ChangedIf(value != saved);
    };

    // 1 to 5: name, passwords, players, tick rate (compared unsigned, so a negative rate is an error).
    checkText(IDC_SERVER_NAME, m_ServerName);
    checkText(IDC_SERVER_PASSWORD, m_ServerPassword);
    checkText(IDC_ADMIN_PASSWORD, m_AdminPassword);
    checkRange(IDC_MAX_PLAYERS, ToInteger(GetControlText(IDC_MAX_PLAYERS)), m_MaxPlayers, false);
    // For example, "-5" becomes 4294967291, which lies above any tick-rate maximum and so is an
    // error.
    checkRange(IDC_MAX_TICK_RATE, ReadUnsigned(*this, IDC_MAX_TICK_RATE), m_MaxTickRate, true);

    // 6 to 8: region, branch, validation.
    form.ChangedIf(ComboGetCurSel(IDC_REGION) != m_ServerRegion);
    // The default radio button maps to an empty branch, the same empty value that
    // GetServerInformation shows as "default".
    const String branch = IsChecked(IDC_BRANCH_DEFAULT) ? String() : String("testlive");
    form.ChangedIf(branch != m_Branch);
    form.ChangedIf(IsChecked(IDC_VALIDATE) != m_ValidateOnce);

    // 9: the mod list must normalise.
    String modList = GetControlText(IDC_MOD_LIST);
    // NormalizeModList rewrites its argument, so the typed text is kept to compare against the
    // saved list.
    const String modListText = modList;
    const bool modListValid = NormalizeModList(modList, false);
    SetIcon(IDC_MOD_LIST_INDICATOR,
            GetIndicatorIcon(modListValid ? CheckLevel::e_Valid : CheckLevel::e_Error));
    form.Note(modListValid ? CheckLevel::e_Valid : CheckLevel::e_Error);
    if (modListValid)
        form.ChangedIf(modListText != m_ModList);

    // 10 and 11: the ports; the raw UDP port always follows the game port.
    const uint32_t gamePort = ReadUnsigned(*this, IDC_GAME_PORT);
    // A game port of 7777 shows 7778. The field is written only when its text differs.
    const String rawUdpPort = FormatText("%u", gamePort + 1);
    if (GetControlText(IDC_RAW_UDP_PORT) != rawUdpPort)
        SetControlText(IDC_RAW_UDP_PORT, rawUdpPort);
    // The top is 65534 so that the raw UDP port, game port plus one, stays within 65535.
    if (gamePort < 1 || gamePort > 65534)
        form.m_Invalid = true;
    else if (gamePort != m_GamePort)
    {
        // A changed port resets its test results to 0, which GetPortTestIcon shows as untested
        // grey.
        m_GamePortTest = 0;
        m_RawUdpPortTest = 0;
        form.m_Changed = true;
    }
    const uint32_t queryPort = ReadUnsigned(*this, IDC_QUERY_PORT);
    if (queryPort < 1 || queryPort > 65535)
        form.m_Invalid = true;
    else if (queryPort != m_QueryPort)
    {
        m_QueryPortTest = 0;
        form.m_Changed = true;
    }
    // The query port must differ from both game ports: with a game port of 7777, the values 7777
    // and 7778 are errors.
    if (queryPort == gamePort || queryPort == gamePort + 1)
        form.m_Invalid = true;

    // 12: multihome.
    const bool multihome = IsChecked(IDC_MULTIHOME);
    form.ChangedIf(multihome != m_MultihomeEnabled);
    // With multihome off, the address is neither checked nor compared, and the indicator is grey.
    if (!multihome)
        SetIcon(IDC_MULTIHOME_INDICATOR, IDI_LIGHT_GREY);
    else
    {
        const String address = GetControlText(IDC_MULTIHOME_IP);
        const bool valid = IsValidIpv4Address(address);
        SetIcon(IDC_MULTIHOME_INDICATOR, GetIndicatorIcon(valid ? CheckLevel::e_Valid : CheckLevel::e_Error));
        if (valid)
            form.ChangedIf(address != m_MultihomeIp);
        else
            form.m_Invalid = true;
    }

    // 13: remote console.
    form.ChangedIf(IsChecked(IDC_RCON_ENABLED) != m_RconEnabled);
    form.ChangedIf(GetControlText(IDC_RCON_PASSWORD) != m_RconPassword);
    form.ChangedIf(ToInteger(GetControlText(IDC_RCON_KARMA)) != m_RconMaxKarma);
    const uint32_t rconPort = ReadUnsigned(*this, IDC_RCON_PORT);
    if (rconPort < 1 || rconPort > 65535)
        form.m_Invalid = true;
    else if (rconPort != m_RconPort)
    {
        m_RconPortTest = 0;
        form.m_Changed = true;
    }

    // 14: backup and automation.
    form.ChangedIf(IsChecked(IDC_BACKUP_ON_SHUTDOWN) != m_BackupOnShutdown);
    form.ChangedIf(GetControlText(IDC_BACKUP_FOLDER) != m_BackupFolder);
    form.ChangedIf(IsChecked(IDC_BACKUP_LIMIT) != m_LimitBackups);
    const int32_t backupDays = ToInteger(GetControlText(IDC_BACKUP_DAYS));
    form.ChangedIf(backupDays != m_BackupDays);
    // A day count below 1 is an error, but its difference from the saved value is still noted
    // first.
    if (backupDays < 1)
        form.m_Invalid = true;
    form.ChangedIf(IsChecked(IDC_RUN_STARTUP_SCRIPT) != m_StartupScriptEnabled);
    form.ChangedIf(GetControlText(IDC_STARTUP_SCRIPT) != m_StartupScript);
    form.ChangedIf(IsChecked(IDC_NO_AUTO_UPDATE) != m_NoAutoUpdate);
    form.ChangedIf(IsChecked(IDC_BATTLEYE) != m_BattlEye);
    form.ChangedIf(IsChecked(IDC_VAC) != m_Vac);
    form.ChangedIf(IsChecked(IDC_RESTART_DAILY) != m_RestartDaily);

    // 15: a changed auto-start counts as a manual stop until the operator starts the server or saves.
    if (IsChecked(IDC_START_IF_NOT_RUNNING) != m_StartIfNotRunning)
    {
        form.m_Changed = true;
        m_ManuallyStopped = true;
    }

    // 16: the pickers, day part included.
    form.ChangedIf(GetPickerValue(IDC_RESTART_TIME) != m_RestartTime);
    form.ChangedIf(GetPickerValue(IDC_MINIMUM_UPTIME) != m_MinimumUptime);
    form.ChangedIf(GetPickerValue(IDC_WARNING_DELAY_1) != m_WarningDelays[0]);
    form.ChangedIf(GetPickerValue(IDC_WARNING_DELAY_2) != m_WarningDelays[1]);
    form.ChangedIf(GetPickerValue(IDC_WARNING_DELAY_3) != m_WarningDelays[2]);

    // 17: the restart schedule follows the window's restart controls at once.
    ScheduleRestart();

    // 18: warning messages.
    form.ChangedIf(GetControlText(IDC_WARNING_MESSAGE_1) != m_WarningMessages[0]);
    form.ChangedIf(GetControlText(IDC_WARNING_MESSAGE_2) != m_WarningMessages[1]);
    form.ChangedIf(GetControlText(IDC_WARNING_MESSAGE_3) != m_WarningMessages[2]);

    // 19.
    ShowPortIndicators();
    return form.m_Changed && !form.m_Invalid;
}

// "Save Changes" is usable exactly when the form has unsaved changes and no error.
void Tovrin::UpdateSaveButton()
{
    // CheckForm's effects on indicators and state happen on every call, whatever the button ends
    // up as.
    EnableControl(IDC_SAVE, CheckForm());
}
