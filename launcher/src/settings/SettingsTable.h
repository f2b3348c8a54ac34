#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "nrv/String.h"
#include "nrv/Time.h"

class Tovrin;
class IniDocument;

// The operator's settings as data: which field, control, file, section, key, type, default, load rule and
// check rule belong to each stored setting. Load, save and the form check all read this one table.

// Which of the game's three INI files holds a setting.
enum class SettingFile
{
    e_Engine,
    e_ServerSettings,
    e_Game,
};

// How the window shows a setting.
enum class SettingControl
{
    e_Edit,
    e_Check,
    e_Picker,
    e_Combo,
    e_Radio, // the branch: the default branch's radio button is the row's control, the other one follows
};

// How a value is written: string as is, integer in decimal, bool as "True"/"False", time as seconds plus one
// day, path as a string with every separator written as '/'.
enum class SettingType
{
    e_String,
    e_Integer,
    e_Bool,
    e_Time,
    e_Path,
};

// The rule applied to the text read from the file.
enum class LoadRule
{
    e_AsRead,
    e_NativePath,    // every '/' becomes the native separator
    e_Unsigned,      // ParseUnsigned; the default when that fails
    e_GamePort,      // e_Unsigned, and the raw UDP port follows as the value + 1
    e_QueryPort,     // e_Unsigned, then the three port fields are shown together
    e_PositiveCount, // ToInteger; the default below 1
    e_Region,        // ToInteger clamped to the region combo's entries
    e_PlayerCount,   // empty text gives the default; the field clamped, the control shows the text as read
    e_Flag,          // GetBool
    e_Multihome,     // GetBool, forced off when the address row holds no valid IPv4 address
    e_MultihomeIp,   // the control shows the address only when it is a valid IPv4 address
    e_Seconds,       // seconds; 0, negative or not a number gives the default
    e_Branch,        // empty ticks the default branch, anything else the TestLive branch
};

// Validity rule of the form check. Texts check their length in characters, numbers their value.
enum class CheckRule
{
    e_None,
    e_Length,    // error below m_ErrorMin characters, warning below m_WarnMin
    e_Range,     // error outside [m_ErrorMin, m_ErrorMax], warning outside [m_WarnMin, m_WarnMax]
    e_QueryPort, // e_Range, and an error when equal to the game port or the game port + 1
    e_ModList,   // error unless the mod list normalises (without storing)
    e_Multihome, // neutral while unticked; a valid IPv4 address is valid, anything else an error
};

struct SettingCheck
{
    CheckRule m_Rule = CheckRule::e_None;
    int32_t m_IndicatorId = 0; // the ICON control showing the result; 0 for none
    int64_t m_ErrorMin = 0;
    int64_t m_ErrorMax = 0;
    int64_t m_WarnMin = 0;
    int64_t m_WarnMax = 0;
};

// A setting's field in the launcher object.
using SettingField = std::variant<nrv::String*, int32_t*, uint32_t*, bool*, nrv::Timestamp*>;

struct SettingRow
{
    SettingField (*m_Field)(Tovrin&);
    int32_t m_ControlId;
    SettingControl m_Control;
    SettingFile m_File;
    const char* m_Section;
    const char* m_Key;
    SettingType m_Type;
    int64_t m_Default; // numbers, flags (0/1) and times (seconds); texts default to empty
    LoadRule m_Load;
    SettingCheck m_Check;
};

// Every stored setting, in the order in which a save writes them.
std::span<const SettingRow> GetSettingsTable();
// The row of a control, or null.
const SettingRow* FindSettingRow(int32_t controlId);

// The entries of the region combo; the index is what the file stores.
std::span<const char* const> GetRegionNames();

// The window's picker value for a count of seconds: 1601-01-01 plus that time.
nrv::Timestamp SecondsToPickerTime(uint64_t seconds);

// A dotted-quad IPv4 address as inet_pton reads it: four decimal numbers 0 to 255, nothing else.
bool IsValidIpv4Address(const nrv::String& text);

// Paths are stored with '/' whatever the platform writes between folders.
nrv::String ToStoredPath(nrv::String path);
nrv::String FromStoredPath(nrv::String path);

// The document of a file in the launcher object.
IniDocument& GetSettingDocument(Tovrin& launcher, SettingFile file);

// One row between the file, the launcher's field and the window's control.
// Reads the row's value from its document, applies the load rule and shows the result in the control.
void LoadSettingRow(Tovrin& launcher, const SettingRow& row);
// Takes the control's value into the field, without any check.
void CopySettingFromWindow(Tovrin& launcher, const SettingRow& row);
// Writes the field into the row's document with the setter of its type.
void WriteSettingRow(Tovrin& launcher, const SettingRow& row);
