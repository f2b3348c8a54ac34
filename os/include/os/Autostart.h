#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace os
{

// Start at login through the desktop's autostart folder: one entry file per name,
// <config>/autostart/<name>.desktop, where <config> is $XDG_CONFIG_HOME or ~/.config.

std::string GetAutostartFolder();
std::string GetAutostartPath(const std::string& name);

// True when the entry exists, is not hidden and has a command.
bool IsAutostartSet(const std::string& name);
// The command of the entry as separate words; empty when there is none.
std::vector<std::string> ReadAutostart(const std::string& name);
// Writes the entry (replacing it whole) to run the command; the folder is created when missing.
bool WriteAutostart(const std::string& name, const std::vector<std::string>& command,
                    const std::string& displayName = "Tovrin");
// True when no entry is left afterwards.
bool DeleteAutostart(const std::string& name);

// The value of an "Exec=" key for the words, quoted and escaped as desktop entries require, and back.
std::string FormatDesktopExec(const std::vector<std::string>& command);
std::vector<std::string> ParseDesktopExec(std::string_view value);

// This process's command line, with the program replaced by the full path of the running executable, so that
// the command works from any folder.
std::vector<std::string> GetOwnCommandLine();

} // namespace os
