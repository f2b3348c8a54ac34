/*
 * Builds the status bar in two steps. UpdateStatusPanel copies the launcher's figures into a
 * StatusFigures snapshot, calling the optional function members such as m_CpuLoad when they are
 * set and the system queries otherwise, and BuildStatusParts turns that snapshot into parts. The
 * update counter picks which uptime a running server shows, and it is advanced only after the
 * parts are built. ObserveState then passes the state text on, once for each change of status or
 * restart target.
 */
#include "StatusPanel.h"

#include "nrv/Time.h"
#include "os/SystemInfo.h"
#include "toolbox/ResourceIds.h"

#include "ServerHealth.h"
#include "Tovrin.h"

using nrv::StatusPart;

namespace
{
constexpr int32_t e_LoadWidth = 130;
constexpr int32_t e_UptimeWidth = 300;
constexpr int32_t e_MemoryWidth = 240;
constexpr int32_t e_SystemWidth = 300;
constexpr int32_t e_StateWidth = 130;
constexpr int32_t e_StateWidthBeforePlayers = 420; // no longer the last part: it no longer stretches
constexpr int32_t e_PlayersWidth = 120;
// Counts 0 to 7 leave this bit clear and show the machine's uptime, and counts 8 to 15 set it and
// show the server's; the pattern repeats every 16 updates.
constexpr uint32_t e_ServerUptimeBit = 8;

String Uptime(TimeSpan span)
{
    return nrv::FormatDuration(span, nrv::e_DurationSecond);
}
} // namespace

// "Running" with "restart in 5 min" gives "Running (restart in 5 min)"; an empty restart line
// leaves the status as it is.
String FormatStateText(const String& status, const String& restart)
{
    if (restart.empty())
        return status;
    return status + " (" + restart + ")";
}

std::vector<StatusPart> BuildStatusParts(const StatusFigures& figures)
{
    std::vector<StatusPart> parts;
    parts.push_back({e_LoadWidth, IDI_MONITOR,
                     FriendlyDialog::FormatText("System Load: %2.1f%%", figures.m_CpuLoad),
                     "Shows the global CPU usage of the system."});
    if (figures.m_ServerRunning)
    {
        // Eight updates the server's uptime, the next eight the machine's, and so on.
        if (figures.m_UpdateCount & e_ServerUptimeBit)
            parts.push_back({e_UptimeWidth, IDI_CALENDAR, "Server Uptime: " + Uptime(figures.m_ServerUptime),
                             "Shows how long the server has been running"});
        else
            parts.push_back({e_UptimeWidth, IDI_CALENDAR, "System Uptime: " + Uptime(figures.m_SystemUptime),
                             "Shows how long the system has been running"});
        if (figures.m_MemoryInfoValid)
            parts.push_back({e_MemoryWidth, IDI_MONITOR,
                             " Memory usage: " + nrv::FormatByteSize(figures.m_WorkingSet) +
                                 " (Peak:" + nrv::FormatByteSize(figures.m_PeakWorkingSet) + ")",
                             "Shows how much memory is being used"});
    }
    else
    {
        parts.push_back({e_UptimeWidth, IDI_CALENDAR, "System Uptime: " + Uptime(figures.m_SystemUptime),
                         "Shows how long the system has been running"});
        parts.push_back({e_SystemWidth, IDI_INFORMATION, "Operating System: " + figures.m_OsVersion,
                         "Shows the operating system version"});
    }
    // There is no state part while the status text is empty, and it takes the wider width when the
    // players part follows it.
    if (!figures.m_StatusText.empty())
        parts.push_back({figures.m_Players ? e_StateWidthBeforePlayers : e_StateWidth, IDI_INFORMATION,
                         FormatStateText(figures.m_StatusText, figures.m_RestartText),
                         "Information about the server status"});
    // The players part needs a known count; an unknown maximum shows as 0, as in "Players: 3/0".
    if (figures.m_Players)
        parts.push_back(
            {e_PlayersWidth, IDI_INFORMATION,
             FriendlyDialog::FormatText("Players: %d/%d", *figures.m_Players, figures.m_MaxPlayers),
             FormatPlayerNames(*figures.m_Players, figures.m_PlayerNames)});
    return parts;
}

// A count of 0 wins over any names, and a known count with an empty list is told apart from an
// empty server; names {"Kestrel", ""} give "On the server: Kestrel, (no name)".
String FormatPlayerNames(int32_t players, const std::vector<std::string>& names)
{
    if (players == 0)
        return "Nobody is on the server";
    if (names.empty())
        return "The server did not list its players";
    String text = "On the server: ";
    for (size_t i = 0; i < names.size(); ++i)
        text += (i ? ", " : "") + (names[i].empty() ? std::string("(no name)") : names[i]);
    return text;
}

void Tovrin::UpdateStatusPanel()
{
    StatusFigures figures;
    figures.m_CpuLoad = m_CpuLoad ? m_CpuLoad() : os::GetCpuLoad();
    figures.m_UpdateCount = m_StatusUpdateCount;
    figures.m_ServerRunning = m_ServerPid != 0;
    figures.m_SystemUptime = m_SystemUptime ? m_SystemUptime() : nrv::GetSystemUptime();
    figures.m_ServerUptime = m_ServerUptime;
    figures.m_MemoryInfoValid = m_MemoryInfoValid;
    figures.m_WorkingSet = m_ServerMemory.m_WorkingSetSize;
    figures.m_PeakWorkingSet = m_ServerMemory.m_PeakWorkingSetSize;
    // The bar shows the OS version only while the server is stopped, so it is not queried while
    // the server runs.
    if (!figures.m_ServerRunning)
        figures.m_OsVersion = m_OsVersionText ? m_OsVersionText() : String(os::GetOsVersionText());
    figures.m_StatusText = m_StatusText;
    figures.m_RestartText = m_RestartText;
    figures.m_Players = m_Health->GetKnownPlayers();
    figures.m_MaxPlayers = m_Health->GetMaxPlayers().value_or(0);
    figures.m_PlayerNames = m_Health->GetPlayerNames();
    SetStatusParts(BuildStatusParts(figures));
    // The counter is advanced after building, so the first update uses count 0 and shows the
    // machine's uptime.
    ++m_StatusUpdateCount;
    ObserveState();
}

// Told when the status changes or the restart moves to another instant, not as its countdown runs down: the
// restart line's text changes every refresh while its target stays.
void Tovrin::ObserveState()
{
    // An empty status reports nothing and leaves the last key in place.
    if (m_StatusText.empty())
        return;
    // With a restart target, the key holds its whole seconds, so a countdown text that changes
    // every refresh keeps the same key: status "Running" and a target of 3600 seconds give
    // "Running\n3600". Without a target, the restart text itself is the key's second line.
    String key = m_StatusText + "\n";
    if (m_NextRestart.m_Value != 0)
        key += std::to_string(m_NextRestart.m_Value / TimeSpan::e_Second);
    else
        key += m_RestartText;
    if (key == m_LastObservedStatus)
        return;
    m_LastObservedStatus = key;
    const String text = FormatStateText(m_StatusText, m_RestartText);
    m_ServiceNotifier.Status(text);
    if (m_StatusObserver)
        m_StatusObserver(text);
}
