// What the update checks found, as the status and `tovrin ctl` show it.
#include "UpdateChecker.h"

#include "ControlProtocol.h"

using nrv::Timestamp;

std::vector<std::string> UpdateChecker::GetStatusLines() const
{
    std::vector<std::string> lines;
    // The ticked box hides every older finding, so the status shows only this line.
    if (m_NoAutoUpdate)
    {
        lines.push_back("Updates are not checked: \"Don't auto-update Server and Mods\" is ticked");
        return lines;
    }
    // At e_UnknownChecksReported or more failures the stronger line shows. After one or two, the
    // last reason shows, with the next try only when a check is planned.
    if (m_UnknownInRow >= e_UnknownChecksReported)
        lines.push_back("Updates could not be checked: " + m_UnknownWhy + " (" +
                        std::to_string(m_UnknownInRow) + " times)");
    else if (m_UnknownInRow > 0)
        lines.push_back(
            "The last update check got no answer: " + m_UnknownWhy +
            (m_NextCheck.m_Value != 0 ? "; next try at " + FormatTimeOfDay(m_NextCheck) : std::string()));
    if (m_Available)
        lines.push_back(DescribeBuilds(m_Installed, m_InstalledRead, m_Interrupted, m_Available));
    if (m_ModsOutdated && !m_ModsOutdated->empty())
        lines.push_back(DescribeOutdatedMods(*m_ModsOutdated));
    if (m_ModsUnknown && !m_ModsUnknown->empty())
        lines.push_back("Workshop items unknown to Steam: " + JoinIds(*m_ModsUnknown));
    if (m_Plan)
        lines.push_back("Restart to install the update at " + FormatTimeOfDay(m_Plan->m_At));
    if (!m_NotApplied.empty())
        lines.push_back(m_NotApplied);
    if (m_Checking)
        lines.push_back("Checking for updates");
    return lines;
}

void UpdateChecker::FillStatus(ControlStatus& status) const
{
    // The installed build is given only when the manifest was read, so a value left from earlier
    // is not shown as current.
    if (m_InstalledRead && m_Installed)
        status.m_BuildInstalled = m_Installed;
    status.m_BuildAvailable = m_Available;
    // m_UpdateDue is set only when an available build is known; otherwise the status keeps its own
    // default.
    if (m_Available)
        status.m_UpdateDue = IsBuildDue();
    status.m_ModsOutdated = m_ModsOutdated;
    status.m_ModsUnknown = m_ModsUnknown;
    status.m_Updates = GetStatusLines();
}

std::string UpdateChecker::DescribeLastCheck() const
{
    std::string text = "Installed build: " + FormatBuild(m_InstalledRead ? m_Installed : std::nullopt) + "\n";
    text += "Available build: " + FormatBuild(m_Available) + "\n";
    // A nullopt list, after a failed Web API request, adds no mod lines at all.
    if (m_ModsOutdated)
        for (const std::string& id : *m_ModsOutdated)
            text += "Outdated mod: " + id + "\n";
    if (m_ModsUnknown)
        for (const std::string& id : *m_ModsUnknown)
            text += "Unknown mod: " + id + "\n";
    for (const std::string& line : GetStatusLines())
        text += line + "\n";
    return text;
}
