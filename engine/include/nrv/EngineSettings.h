#pragma once

#include "nrv/String.h"

namespace nrv
{

// The engine's per-user settings: "key=value" lines in "$XDG_CONFIG_HOME/Halvex/Nerivane/settings.ini"
// ("~/.config" when XDG_CONFIG_HOME is unset or not absolute). Lines starting with '#' or ';' are comments.
String GetEngineSettingsPath();
// The value of the first line with the key; empty when the file or the key is missing.
String ReadEngineSetting(const char* key);
// Replaces the key's line or appends one; creates the file and its folders. False for a value with a line
// break or when the file cannot be written.
bool WriteEngineSetting(const char* key, const String& value);

} // namespace nrv
