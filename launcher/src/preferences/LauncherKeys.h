#pragma once

#include <cstdint>
#include <span>

class LauncherIni;

enum class LauncherKeyKind : int32_t
{
    e_Bool,
    e_Integer, // whole number within [m_Least, m_Most]
    e_Text,    // one line; m_Check says what it must look like
};

// What a text key's value must be; the dialog's indicator and the save check read it.
enum class LauncherTextCheck : int32_t
{
    e_Any,
    e_Url,           // empty, or http:// or https:// with a host
    e_ListenAddress, // empty, or ADDRESS:PORT
    e_Path,          // empty, or an absolute path
};

// One key of Tovrin.ini that the Preferences dialog edits and the README lists. Sections of many
// instances ("[Hook NAME]") are not in this table.
struct LauncherKey
{
    const char* m_Section;
    const char* m_Key;
    LauncherKeyKind m_Kind;
    const char* m_Default; // as written in the file: "false", "10", ""
    int32_t m_Least = 0;
    int32_t m_Most = 0;
    const char* m_Label = ""; // the dialog's words for it
    LauncherTextCheck m_Check = LauncherTextCheck::e_Any;
};

std::span<const LauncherKey> GetLauncherKeys();
const LauncherKey* FindLauncherKey(const char* section, const char* key);

// Whether a value is acceptable for the key; false with a sentence for the dialog's indicator.
bool CheckLauncherValue(const LauncherKey& key, const char* value, const char** why);

// The value as the feature reads it, with the table's default, bounds and the log line for a bad value.
int32_t ReadLauncherInteger(const LauncherIni& ini, const char* section, const char* key);
bool ReadLauncherBool(const LauncherIni& ini, const char* section, const char* key);
