/*
 * Moves each setting between its INI document, its field in the launcher object and its window
 * control. The row's load rule, control kind and type steer each move. LoadSettingRow reads the
 * document's text and applies the load rule. CopySettingFromWindow takes the control's state into
 * the field, and WriteSettingRow stores the field back into the document. Some rules rely on table
 * order: the game port row sets the raw UDP port that the query port row shows, and the multihome
 * flag is read before the address row decides its box.
 */
#include "SettingsTable.h"

#include <algorithm>
#include <cctype>

#include "nrv/StringUtils.h"
#include "toolbox/PickerTime.h"
#include "toolbox/ResourceIds.h"

#include "Tovrin.h"

using namespace nrv::StringUtils;

namespace
{

// Numeric fields are int32_t or uint32_t pointers; any other kind of field reads as 0 here.
int64_t GetNumber(const SettingField& field)
{
    if (auto* value = std::get_if<int32_t*>(&field))
        return **value;
    if (auto* value = std::get_if<uint32_t*>(&field))
        return **value;
    return 0;
}

// Ports are unsigned fields, the other numbers signed; both take the 32 bits as they come.
void SetNumber(const SettingField& field, int64_t number)
{
    if (auto* value = std::get_if<int32_t*>(&field))
        **value = static_cast<int32_t>(number);
    else if (auto* value = std::get_if<uint32_t*>(&field))
        **value = static_cast<uint32_t>(number);
}

void ShowNumber(Tovrin& launcher, int32_t id, const SettingField& field)
{
    launcher.SetControlTextFormat(id, "%lld", static_cast<long long>(GetNumber(field)));
}

// The stored seconds of a time. Read as 64 bits: the stored value gains a day with every save, and a 32-bit
// read would saturate after some 24,000 saves and shift the time of day.
uint64_t ParseSeconds(const String& text, uint64_t fallback)
{
    // Leading blanks and one "+" are skipped, and digits are read up to the first non-digit, so "
    // +600s" gives 600. No digits, 0, or a value past the picker's limit all give the fallback.
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    pos += pos < text.size() && text[pos] == '+';
    uint64_t seconds = 0;
    constexpr uint64_t c_Limit = nrv::c_PickerMaxValue / nrv::TimeSpan::e_Second;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos)
    {
        seconds = seconds * 10 + static_cast<uint64_t>(text[pos] - '0');
        if (seconds > c_Limit)
            return fallback;
    }
    return seconds == 0 ? fallback : seconds;
}

// The three port fields change together, once both stored ports are known.
void ShowPortFields(Tovrin& launcher)
{
    launcher.SetControlTextFormat(IDC_GAME_PORT, "%u", launcher.m_GamePort);
    launcher.SetControlTextFormat(IDC_RAW_UDP_PORT, "%u", launcher.m_RawUdpPort);
    launcher.SetControlTextFormat(IDC_QUERY_PORT, "%u", launcher.m_QueryPort);
}

// The address decides the multihome box: without a valid address the server cannot be bound to it.
void ShowMultihomeAddress(Tovrin& launcher)
{
    if (IsValidIpv4Address(launcher.m_MultihomeIp))
    {
        launcher.SetControlText(IDC_MULTIHOME_IP, launcher.m_MultihomeIp);
        launcher.SelectAdapterByAddress(launcher.m_MultihomeIp);
    }
    else
    {
        // An empty or malformed address also clears the flag that its own row loaded earlier.
        launcher.m_MultihomeEnabled = false;
        launcher.SetControlText(IDC_MULTIHOME_IP, "");
    }
    launcher.SetChecked(IDC_MULTIHOME, launcher.m_MultihomeEnabled);
}

void LoadNumber(Tovrin& launcher, const SettingRow& row, String& text, const SettingField& field)
{
    int32_t id = row.m_ControlId;
    uint32_t value = 0;
    switch (row.m_Load)
    {
    // A count below 1 falls back to the row's default, so a stored 0 backup days becomes 7.
    case LoadRule::e_PositiveCount:
        SetNumber(field, ToInteger(text) < 1 ? row.m_Default : ToInteger(text));
        ShowNumber(launcher, id, field);
        break;
    case LoadRule::e_Region:
        // The stored index is clamped to the region list. With six names, "9" selects 5 and "-1"
        // selects 0.
        SetNumber(field,
                  std::clamp<int32_t>(ToInteger(text), 0, static_cast<int32_t>(GetRegionNames().size()) - 1));
        launcher.ComboSetCurSel(id, static_cast<int32_t>(GetNumber(field)));
        break;
    case LoadRule::e_PlayerCount:
        // The control keeps the stored text, so an out-of-range count shows up as an error in the form check.
        if (text.empty())
            text = ToString(static_cast<uint64_t>(row.m_Default));
        // The field is clamped to the error range while the control shows the text. A MaxPlayers
        // of "90" gives a field of 70 and a control showing "90".
        SetNumber(field,
                  std::clamp<int64_t>(ToInteger(text), row.m_Check.m_ErrorMin, row.m_Check.m_ErrorMax));
        launcher.SetControlText(id, text);
        break;
    default:
        // Text that ParseUnsigned rejects takes the row's default.
        SetNumber(field, ParseUnsigned(text, value) ? value : row.m_Default);
        // The game port shows nothing itself. It sets the raw UDP port to one above it, so 7777
        // gives 7778, and the later query port row shows all three.
        if (row.m_Load == LoadRule::e_GamePort)
            launcher.m_RawUdpPort = launcher.m_GamePort + 1;
        else if (row.m_Load == LoadRule::e_QueryPort)
            ShowPortFields(launcher);
        else
            ShowNumber(launcher, id, field);
        break;
    }
}

} // namespace

void LoadSettingRow(Tovrin& launcher, const SettingRow& row)
{
    // A missing key reads as empty text, so a string row clears its control.
    String text = GetSettingDocument(launcher, row.m_File).GetString(row.m_Section, row.m_Key);
    SettingField field = row.m_Field(launcher);
    int32_t id = row.m_ControlId;
    switch (row.m_Load)
    {
    case LoadRule::e_AsRead:
    case LoadRule::e_NativePath:
        *std::get<String*>(field) = row.m_Load == LoadRule::e_AsRead ? text : FromStoredPath(text);
        launcher.SetControlText(id, *std::get<String*>(field));
        break;
    case LoadRule::e_Flag:
    case LoadRule::e_Multihome:
        *std::get<bool*>(field) = ParseBool(text);
        // The multihome box waits for the address row, which may still untick it.
        if (row.m_Load == LoadRule::e_Flag)
            launcher.SetChecked(id, *std::get<bool*>(field));
        break;
    case LoadRule::e_MultihomeIp:
        *std::get<String*>(field) = text;
        ShowMultihomeAddress(launcher);
        break;
    case LoadRule::e_Seconds:
        *std::get<Timestamp*>(field) =
            SecondsToPickerTime(ParseSeconds(text, static_cast<uint64_t>(row.m_Default)));
        launcher.SetPickerValue(id, *std::get<Timestamp*>(field));
        break;
    case LoadRule::e_Branch:
        *std::get<String*>(field) = text;
        // An empty branch ticks the default radio button; any other text ticks the test-live one,
        // whatever it says.
        launcher.SetChecked(IDC_BRANCH_DEFAULT, text.empty());
        launcher.SetChecked(IDC_BRANCH_TESTLIVE, !text.empty());
        break;
    default:
        LoadNumber(launcher, row, text, field);
        break;
    }
}

void CopySettingFromWindow(Tovrin& launcher, const SettingRow& row)
{
    SettingField field = row.m_Field(launcher);
    int32_t id = row.m_ControlId;
    switch (row.m_Control)
    {
    case SettingControl::e_Edit:
        // Integer edits go through ToInteger and SetNumber, so a port takes the number narrowed to
        // its field's type.
        if (row.m_Type == SettingType::e_Integer)
            SetNumber(field, ToInteger(launcher.GetControlText(id)));
        else
            *std::get<String*>(field) = launcher.GetControlText(id);
        break;
    case SettingControl::e_Check:
        *std::get<bool*>(field) = launcher.IsChecked(id);
        break;
    case SettingControl::e_Picker:
        *std::get<Timestamp*>(field) = launcher.GetPickerValue(id);
        break;
    case SettingControl::e_Combo:
        // The combo's selection index is the stored region number.
        SetNumber(field, launcher.ComboGetCurSel(id));
        break;
    case SettingControl::e_Radio: // the branch is decided on its own, as its change may call for SteamCMD
        break;
    }
}

void WriteSettingRow(Tovrin& launcher, const SettingRow& row)
{
    IniDocument& document = GetSettingDocument(launcher, row.m_File);
    SettingField field = row.m_Field(launcher);
    // The switch goes by stored type, not control kind. The radio row is written from its string
    // field, which SaveSettings sets before it writes.
    switch (row.m_Type)
    {
    case SettingType::e_String:
        document.SetString(row.m_Section, row.m_Key, *std::get<String*>(field));
        break;
    case SettingType::e_Path:
        document.SetString(row.m_Section, row.m_Key, ToStoredPath(*std::get<String*>(field)));
        break;
    case SettingType::e_Integer:
        // Unsigned ports pass through int32_t here; values up to 65535 keep their number.
        document.SetInteger(row.m_Section, row.m_Key, static_cast<int32_t>(GetNumber(field)));
        break;
    case SettingType::e_Bool:
        document.SetBool(row.m_Section, row.m_Key, *std::get<bool*>(field));
        break;
    case SettingType::e_Time:
        document.SetTime(row.m_Section, row.m_Key, *std::get<Timestamp*>(field));
        break;
    }
}
