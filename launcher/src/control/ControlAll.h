#pragma once

#include <string>
#include <vector>

// `tovrin ctl --all [PARENT] status [--json]`: the status of every installation in the folders directly under
// PARENT, as a host with one service per server keeps them (/var/lib/tovrin/NAME).
inline constexpr const char* c_DefaultInstallationsParent = "/var/lib/tovrin";

// What one folder answered.
struct InstallationStatus
{
    std::string m_BaseFolder;
    bool m_Launcher = false; // a launcher runs there
    std::string m_Answer;    // its status answer (text, or the JSON object) when it gave one
    std::string m_Error;     // why a launcher that runs gave none
};

// One line per installation: the folder, then its status lines joined, or why there is none.
std::string FormatInstallationsText(const std::vector<InstallationStatus>& list);
// A JSON array of objects: base_folder, launcher, error when the launcher gave no answer, and the fields of
// the launcher's own status object.
std::string FormatInstallationsJson(const std::vector<InstallationStatus>& list);

// argv: the words after "--all". Exit 0 when the list could be made, 1 when not (or a wrong command line).
int RunControlAll(int argc, char** argv);
